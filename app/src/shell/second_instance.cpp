/*
 * Picks the paths out of a later launch's arguments, sends them to the page, then asks the main
 * window for focus.
 */
#include "shell/second_instance.hpp"

#include "backend/json_writer.hpp"
#include "backend/startup_args.hpp"

namespace quillory::shell {

std::vector<std::string> second_instance_paths(const std::vector<std::string>& argv) {
    std::vector<std::string> kept;
    // Starts at 1 to skip the program path; keeps_launch_arg alone decides each argument.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (backend::keeps_launch_arg(argv[i])) kept.push_back(argv[i]);
    }
    return kept;
}

void on_second_instance(const std::vector<std::string>& argv, const std::string& /*cwd*/,
                        WindowEvents& window) {
    std::vector<std::string> paths = second_instance_paths(argv);
    if (!paths.empty()) {
        backend::JsonWriter w;
        w.begin_array();
        for (const auto& p : paths) w.string(p);
        w.end_array();
        // The payload is a JSON array of the kept arguments, for example ["a.txt","b.txt"].
        window.emit("files-from-second-instance", w.take());
    }
    window.request_focus("main");
}

}  // namespace quillory::shell

/*
 * Picks the paths the page loads at start. The launch arguments are passed one at a time through
 * StartupArgFilter, which keeps only those keeps_launch_arg accepts. The non-empty pieces of
 * VANTRELL_DEV_AUTOLOAD follow them. Variables are read through the injected reader, and a missing
 * reader or a value that is not UTF-8 counts as unset.
 */
#include "backend/startup_args.hpp"

#include <cstdint>

#include <sys/stat.h>

#include "quillory/engine/utf8.hpp"

namespace quillory::backend {

bool keeps_launch_arg(const std::string& arg) {
    // An empty argument passes this test but fails the stat below.
    if (!arg.empty() && arg.front() == '-') return false;
    struct stat st{};
    if (::stat(arg.c_str(), &st) != 0) return false;  // also refuses the empty argument
    return engine::valid_utf8(arg);
}

std::optional<std::string> StartupArgFilter::next() {
    while (!rest_.empty()) {
        const std::string& arg = rest_.front();
        // The span moves past the argument before it is tested, so each call resumes after the
        // last one looked at.
        rest_ = rest_.subspan(1);
        if (keeps_launch_arg(arg)) return arg;
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> read_text_var(const EnvReader& getenv, const std::string& name) {
    // An empty function object reads every variable as unset.
    if (!getenv) return std::nullopt;
    auto v = getenv(name);
    if (!v || !engine::valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::vector<std::string> dev_autoload_paths(const EnvReader& getenv) {
    std::vector<std::string> out;
    const auto value = read_text_var(getenv, "VANTRELL_DEV_AUTOLOAD");
    if (!value) return out;
    std::string_view rest = *value;
    // Example: "a;;b;" yields "a" and "b". Empty pieces, including the one after the last ';', are
    // dropped.
    for (;;) {
        const std::size_t cut = rest.find(';');
        const std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) out.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return out;
}

std::optional<std::string> dev_autoexport_folder(const EnvReader& getenv) {
    auto value = read_text_var(getenv, "VANTRELL_DEV_AUTOEXPORT");
    // An empty value counts as unset.
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::vector<std::string> startup_path_list(std::span<const std::string> launch_args, const EnvReader& getenv) {
    std::vector<std::string> out;
    auto filter = startup_arg_filter(launch_args);
    while (auto arg = filter.next()) out.push_back(std::move(*arg));
    for (auto& p : dev_autoload_paths(getenv)) out.push_back(std::move(p));
    return out;
}

}  // namespace quillory::backend

// Restart and exit for the page (after an update is installed). A restart starts the program anew
// from its own executable with the arguments of this launch, after this process has let go of the
// single-instance guard, and then ends this process.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/services.hpp"

extern char** environ;

namespace quillory::shell {
namespace {

class Process final : public ProcessControl {
public:
    Process(InstanceGuard* guard, std::vector<std::string> argv) : guard_(guard), argv_(std::move(argv)) {}

    void restart() override {
        // Start-up puts the executable's real path, read when the program started, in argv[0]: after
        // an update has been renamed over the program, /proc/self/exe would name the old, deleted file.
        const char* program = !argv_.empty() && argv_[0].starts_with('/') ? argv_[0].c_str() : "/proc/self/exe";
        // The guard cannot be taken back once let go: a program that is not there to start keeps this
        // process running with its guard, so a later launch still finds it.
        if (::access(program, X_OK) != 0) return;
        if (guard_) guard_->release();
        std::vector<char*> args;
        for (auto& a : argv_) args.push_back(a.data());
        if (args.empty()) args.push_back(const_cast<char*>("quillory"));
        args.push_back(nullptr);
        pid_t pid = 0;
        int rc = ::posix_spawn(&pid, program, nullptr, nullptr, args.data(), environ);
        // Without a new process, keep this one running rather than leave the user with nothing.
        if (rc != 0) return;
        exit(0);
    }

    void exit(int code) override {
        std::fflush(nullptr);
        std::exit(code);
    }

private:
    InstanceGuard* guard_;
    std::vector<std::string> argv_;
};

}  // namespace

std::unique_ptr<ProcessControl> make_process_control(InstanceGuard* guard, std::vector<std::string> argv) {
    return std::make_unique<Process>(guard, std::move(argv));
}

void register_process_service(PluginRegistry& plugins, ProcessControl& process) {
    plugins.add("process", "restart", [&process](PluginCall call) {
        process.restart();
        call.reply->fail("the program could not be started again");
    });
    plugins.add("process", "exit", [&process](PluginCall call) {
        int code = 0;
        if (const auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) {
            code = it->get<int>();
        }
        process.exit(code);
    });
}

}  // namespace quillory::shell

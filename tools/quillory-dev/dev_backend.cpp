/*
 * Runs the back end inside the developer tool and backs the file manager and clipboard with
 * external programs named in environment variables. start launches a program through a PATH
 * lookup, and wait_exit turns its end into an exit code. reveal only starts its program, while
 * copy_file_list starts its program and waits for it. DevBackend builds the session state first
 * and then a CommandContext that refers to its other members. On destruction it waits for the task
 * runtime to go idle.
 */
#include "dev_backend.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quillory::dev {

namespace {

// Starts `argv` (looked up on PATH, never through a shell); the error is the system's text.
std::expected<pid_t, std::string> start(const std::vector<std::string>& args) {
    // The pointers point into the caller's strings, so args must outlive the spawn call.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns its error number rather than setting errno, so rc is what goes to
    // strerror.
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    return pid;
}

std::expected<int, std::string> wait_exit(pid_t pid) {
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure is reported.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
    // A normal exit gives its status, and a signal gives 128 plus its number; for example, signal
    // 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::optional<std::string> read_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::expected<void, std::string> DevFileManager::reveal(const std::string& dir, const std::string* select) {
    const auto program = read_env("QUILLORY_DEV_REVEAL");
    if (!program || program->empty()) return {};
    auto pid = start({*program, select ? *select : dir});
    if (!pid) return std::unexpected(pid.error());
    // The detached thread reaps the child so it does not linger after exiting.
    std::thread([p = *pid] { (void)wait_exit(p); }).detach();  // reaped, never read
    return {};
}

std::expected<void, std::string> DevClipboard::copy_file_list(const std::vector<std::string>& paths) {
    const auto program = read_env("QUILLORY_DEV_CLIPBOARD");
    if (!program || program->empty()) return {};
    std::vector<std::string> args{*program};
    args.insert(args.end(), paths.begin(), paths.end());
    auto pid = start(args);
    if (!pid) return std::unexpected(pid.error());
    auto code = wait_exit(*pid);
    if (!code) return std::unexpected(code.error());
    if (*code != 0) return std::unexpected(std::string("clipboard copy failed"));
    return {};
}

// state is built before context, which holds references to state, tasks, files and clipboard,
// because members are constructed in declaration order.
DevBackend::DevBackend(std::vector<std::string> launch_args)
    : state(backend::create_session_folder()),
      context{state, tasks, files, clipboard, std::move(launch_args), read_env} {}

DevBackend::~DevBackend() { tasks.wait_idle(); }

// Example: args {"run", "x", "--", "a", "b"} with from 1 gives {"a", "b"}. With no "--" from
// `from` onward, the result is empty.
std::vector<std::string> launch_args_after_dashes(const std::vector<std::string>& args, std::size_t from) {
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--") return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()};
    }
    return {};
}

}  // namespace quillory::dev

// The back end as the developer tool runs it: one session, the task runtime, and small stand-ins
// for the file manager and the clipboard.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/router.hpp"
#include "backend/task_runtime.hpp"

namespace quillory::dev {

// Reports success without starting anything, unless QUILLORY_DEV_REVEAL names a program: then that
// program is started (not waited for) with one argument, the entry to select or else the folder.
class DevFileManager : public shell::FileManager {
public:
    std::expected<void, std::string> reveal(const std::string& dir, const std::string* select) override;
};

// Reports success without touching anything, unless QUILLORY_DEV_CLIPBOARD names a program: then
// that program runs with the paths as arguments and is waited for; a non-zero exit fails the copy.
class DevClipboard : public shell::Clipboard {
public:
    std::expected<void, std::string> copy_file_list(const std::vector<std::string>& paths) override;
};

std::optional<std::string> read_env(const std::string& name);

struct DevBackend {
    explicit DevBackend(std::vector<std::string> launch_args);
    ~DevBackend();  // waits for every running task

    backend::AppState state;
    backend::TaskRuntime tasks;
    DevFileManager files;
    DevClipboard clipboard;
    backend::CommandContext context;
};

// The launch arguments: everything after a "--".
std::vector<std::string> launch_args_after_dashes(const std::vector<std::string>& args, std::size_t from);

}  // namespace quillory::dev

// The only entry from the shell: page calls for application commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/state.hpp"
#include "shell/shell.hpp"

namespace quillory::backend {

// Answered exactly once, from any thread. `ok` takes the answer as JSON text; `fail` a message text.
// Either may throw (std::bad_alloc while building its text) only before it has answered; the router
// then answers "out of memory" through `fail`, whose text for that needs no allocation.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void ok(std::string json) = 0;
    virtual void fail(std::string text) = 0;
};

struct Call {
    std::string name;
    nlohmann::json args;  // an object, read by key
    std::shared_ptr<Reply> reply;
};

class TaskRuntime;  // the threads the task commands run on (task_runtime.hpp)

// Everything a command may use besides its arguments.
struct CommandContext {
    AppState& state;
    TaskRuntime& tasks;
    shell::FileManager& file_manager;
    shell::Clipboard& clipboard;
    std::vector<std::string> launch_args;  // after the program path
    std::function<std::optional<std::string>(const std::string&)> getenv;
};

// True when the call was handled (answered, or a task started that will answer it); false for an
// unknown name, which the shell answers with "command {name} not found".
bool command_router(Call call, CommandContext& context);

// Empties a parsed value without allocating, where its destructor would need memory to take
// nested values apart (and end the process, out of memory, for it cannot throw). Nesting deeper
// than any command's arguments is left to the destructor.
void release_json(nlohmann::json& value) noexcept;

// The shell's texts: "invalid args `{key}` for command `{name}`: {reader text}" for an argument that
// cannot be read, and "command {name} not found" for a name the router declines.
std::string argument_error(const std::string& command, const std::string& key, const std::string& reader_text);
std::string command_not_found(const std::string& command);

}  // namespace quillory::backend

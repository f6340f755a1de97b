#include "backend/router.hpp"

#include <exception>
#include <iterator>
#include <expected>
#include <new>
#include <string_view>

#include "backend/export.hpp"
#include "backend/inline_commands.hpp"
#include "backend/json_writer.hpp"
#include "backend/records_json.hpp"
#include "backend/session_commands.hpp"
#include "backend/startup_args.hpp"
#include "backend/task_runtime.hpp"
#include "quillory/engine/utf8.hpp"

namespace quillory::backend {

std::string argument_error(const std::string& command, const std::string& key, const std::string& reader_text) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reader_text;
}

std::string command_not_found(const std::string& command) { return "command " + command + " not found"; }

namespace {

// Takes children off from the back, innermost first, so every value destroyed is a scalar, a
// string or an empty container, none of which allocates to go.
void release_children(nlohmann::json& value, int depth) noexcept {
    if (depth > 32) return;
    if (value.is_array()) {
        auto& items = value.get_ref<nlohmann::json::array_t&>();
        while (!items.empty()) {
            release_children(items.back(), depth + 1);
            items.pop_back();
        }
    } else if (value.is_object()) {
        auto& members = value.get_ref<nlohmann::json::object_t&>();
        while (!members.empty()) {
            auto last = std::prev(members.end());
            release_children(last->second, depth + 1);
            members.erase(last);
        }
    }
}

}  // namespace

void release_json(nlohmann::json& value) noexcept {
    release_children(value, 0);
    value = nullptr;
}

namespace {

using nlohmann::json;

// Short enough to need no allocation.
constexpr const char* kOutOfMemory = "out of memory";

// Reads one named argument of a call; the error is already the shell's full argument message.
class Args {
public:
    explicit Args(const Call& call) : call_(call) {}

    template <typename Reader>
    auto required(const std::string& key, Reader reader) const
        -> std::expected<typename decltype(reader(std::declval<const json&>()))::value_type, std::string> {
        const json* v = find(key);
        if (v == nullptr) return std::unexpected(argument_error(call_.name, key, "missing required key " + key));
        auto r = reader(*v);
        if (!r) return std::unexpected(argument_error(call_.name, key, r.error()));
        return std::move(*r);
    }

    // Absent or null reads as none.
    template <typename Reader>
    auto optional(const std::string& key, Reader reader) const
        -> std::expected<std::optional<typename decltype(reader(std::declval<const json&>()))::value_type>,
                         std::string> {
        const json* v = find(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        auto r = reader(*v);
        if (!r) return std::unexpected(argument_error(call_.name, key, r.error()));
        return std::move(*r);
    }

private:
    const json* find(const std::string& key) const {
        if (!call_.args.is_object()) return nullptr;
        auto it = call_.args.find(key);
        return it == call_.args.end() ? nullptr : &*it;
    }

    const Call& call_;
};

// Sends an answer; a reply that cannot be built (no memory for the text) answers "out of memory"
// instead, which needs no allocation of its own. Answers are valid UTF-8: the records' writer sees
// to that, and a failure text (which may quote a file name) has every byte that is not UTF-8
// replaced by U+FFFD here.
void send(Reply& reply, Answer a) noexcept {
    try {
        if (a) {
            reply.ok(std::move(*a));
        } else {
            reply.fail(engine::valid_utf8_text(a.error()));
        }
        return;
    } catch (...) {
        // A reply throws only before it has answered.
    }
    try {
        reply.fail(std::string(kOutOfMemory));
    } catch (...) {
        // Nothing is left to answer with; the reply's owner reports the unanswered call.
    }
}

// Runs a body and answers exactly once; whatever escapes the body becomes its failure text.
template <typename Body>
void answer(Reply& reply, Body&& body) noexcept {
    Answer a;
    try {
        a = body();
    } catch (const std::bad_alloc&) {
        a = std::unexpected(std::string(kOutOfMemory));
    } catch (const std::exception& e) {
        try {
            a = std::unexpected(std::string(e.what()));
        } catch (...) {
            a = std::unexpected(std::string(kOutOfMemory));
        }
    } catch (...) {
        a = std::unexpected(std::string("internal error"));
    }
    send(reply, std::move(a));
}

Answer run_ingest(const Call& call, AppState& state) {
    auto paths = Args(call).required("paths", read_string_list);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return to_json(ingest_paths(state, *paths));
}

Answer run_preview(const Call& call, AppState& state) {
    auto id = Args(call).required("id", read_u64);
    if (!id) return std::unexpected(std::move(id.error()));
    auto url = get_preview(state, *id);
    if (!url) return std::unexpected(std::move(url.error()));
    return json_string(*url);
}

Answer run_export(const Call& call, AppState& state) {
    auto req = Args(call).required("req", read_export_request);
    if (!req) return std::unexpected(std::move(req.error()));
    auto result = export_batch(state, *req);
    if (!result) return std::unexpected(std::move(result.error()));
    return to_json(*result);
}

Answer run_clear(const Call&, AppState& state) {
    clear_session(state);
    return "null";
}

Answer run_open_folder(const Call& call, CommandContext& ctx) {
    const Args args(call);
    auto dir = args.required("dir", read_string);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto select = args.optional("select", read_string);
    if (!select) return std::unexpected(std::move(select.error()));
    return open_folder(ctx.file_manager, *dir, *select);
}

Answer run_copy_files(const Call& call, CommandContext& ctx) {
    auto paths = Args(call).required("paths", read_string_list);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return copy_files_to_clipboard(ctx.clipboard, *paths);
}

Answer run_startup_paths(const Call&, CommandContext& ctx) {
    return to_json(startup_path_list(ctx.launch_args, ctx.getenv));
}

Answer run_dev_autoload(const Call&, CommandContext& ctx) { return to_json(dev_autoload_paths(ctx.getenv)); }

Answer run_dev_autoexport(const Call&, CommandContext& ctx) {
    const auto folder = dev_autoexport_folder(ctx.getenv);
    return folder ? json_string(*folder) : std::string("null");
}

using TaskBody = Answer (*)(const Call&, AppState&);
using InlineBody = Answer (*)(const Call&, CommandContext&);

struct TaskCommand {
    std::string_view name;
    TaskBody body;
};
struct InlineCommand {
    std::string_view name;
    InlineBody body;
};

constexpr TaskCommand kTaskCommands[] = {
    {"ingest_paths", run_ingest},
    {"get_preview", run_preview},
    {"export_batch", run_export},
    {"clear_session", run_clear},
};

constexpr InlineCommand kInlineCommands[] = {
    {"open_folder", run_open_folder},
    {"copy_files_to_clipboard", run_copy_files},
    {"startup_paths", run_startup_paths},
    {"dev_autoload", run_dev_autoload},
    {"dev_autoexport", run_dev_autoexport},
};

}  // namespace

bool command_router(Call call, CommandContext& context) {
    for (const auto& cmd : kTaskCommands) {
        if (call.name != cmd.name) continue;
        AppState& state = context.state;
        std::shared_ptr<Reply> reply = call.reply;
        try {
            context.tasks.spawn([call = std::move(call), &state, body = cmd.body]() mutable {
                answer(*call.reply, [&] { return body(call, state); });
                release_json(call.args);
            });
        } catch (...) {
            // Not even queued (no memory): the task is gone, so its answer is given here.
            send(*reply, std::unexpected(std::string(kOutOfMemory)));
        }
        return true;
    }
    for (const auto& cmd : kInlineCommands) {
        if (call.name != cmd.name) continue;
        answer(*call.reply, [&] { return cmd.body(call, context); });
        release_json(call.args);
        return true;
    }
    return false;
}

}  // namespace quillory::backend

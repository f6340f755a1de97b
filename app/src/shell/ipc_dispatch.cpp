/*
 * Turns one JSON page message into a call on either the back end's router or a registered shell
 * handler. When neither takes the call, the reply is answered here with a failure text. Parsing,
 * argument checks and routing all run inside guarded, so a thrown std::exception becomes a failure
 * on the same reply instead of escaping. Names starting with "plugin:" are split by
 * parse_plugin_name and pass the allowed-command check before the registry lookup; every other
 * name goes to the router. The event service registered here answers listen and unlisten itself
 * and re-serialises emitted payloads before handing them to `emit`.
 */
#include "shell/ipc_dispatch.hpp"

#include <exception>
#include <new>

#include "backend/json_writer.hpp"
#include "config/app_config.hpp"

namespace quillory::shell {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// bad_alloc is caught before std::exception, so it is answered with a fixed text rather than its
// what(). Exceptions of other types are not caught.
template <typename Fn>
void guarded(backend::Reply& reply, Fn&& fn) {
    try {
        fn();
    } catch (const std::bad_alloc&) {
        reply.fail("out of memory");
    } catch (const std::exception& e) {
        reply.fail(e.what());
    }
}

// Writes a parsed value back as compact JSON (the page's own emit payloads).
void write_json(backend::JsonWriter& w, const nlohmann::json& v) {
    // Walks the value recursively. Signed integers are written as decimal text and floats in
    // shortest form. Null and any other type fall to the default and are written as null.
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            w.begin_object();
            for (const auto& [k, item] : v.items()) {
                w.key(k);
                write_json(w, item);
            }
            w.end_object();
            break;
        case nlohmann::json::value_t::array:
            w.begin_array();
            for (const auto& item : v) write_json(w, item);
            w.end_array();
            break;
        case nlohmann::json::value_t::string:
            w.string(v.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::boolean:
            w.boolean(v.get<bool>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            w.u64(v.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_integer:
            w.raw(std::to_string(v.get<std::int64_t>()));
            break;
        case nlohmann::json::value_t::number_float:
            w.raw(backend::format_shortest(v.get<double>()));
            break;
        default:
            w.null();
            break;
    }
}

}  // namespace

std::optional<PluginName> parse_plugin_name(std::string_view identifier) {
    if (!identifier.starts_with(plugin_prefix)) return std::nullopt;
    std::string_view rest = identifier.substr(plugin_prefix.size());
    std::size_t bar = rest.find('|');
    // Both parts must be non-empty, so a missing bar, "plugin:|x" and "plugin:x|" are all refused.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    // A second bar refuses the name, so "plugin:a|b|c" is never split.
    if (rest.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
    return PluginName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string ok_envelope(std::string_view json) {
    std::string out;
    // The wrapper adds seven characters to the payload.
    out.reserve(json.size() + 8);
    out += "{\"ok\":";
    // An empty payload is sent as null, so the envelope is always valid JSON.
    out += json.empty() ? std::string_view("null") : json;
    out += '}';
    return out;
}

std::string err_envelope(std::string_view text) { return "{\"err\":" + backend::json_string(text) + "}"; }

void dispatch_page_message(std::string_view message, std::string_view window_label, std::string_view page_url,
                           std::shared_ptr<backend::Reply> reply, IpcTargets& targets) {
    guarded(*reply, [&] {
        // Parses without throwing; a syntax error gives a discarded value, which the next check
        // refuses.
        nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
            !parsed["cmd"].is_string()) {
            reply->fail("malformed command message");
            return;
        }
        std::string name = parsed["cmd"].get<std::string>();
        nlohmann::json args = nlohmann::json::object();
        // A missing or null args becomes an empty object; any other type that is not an object is
        // refused.
        if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) {
            if (!it->is_object()) {
                reply->fail("the arguments of " + name + " are not an object");
                return;
            }
            args = std::move(*it);
        }
        backend::release_json(parsed);

        if (name.starts_with(plugin_prefix)) {
            auto plugin = parse_plugin_name(name);
            // A badly formed plugin name and a command that is not allowed both get the text from
            // refusal_text.
            if (!plugin || !command_allowed(name, window_label, page_url)) {
                reply->fail(refusal_text(name, window_label));
                return;
            }
            const PluginHandler* handler = targets.plugins.find(plugin->service, plugin->command);
            if (handler == nullptr) {
                reply->fail(backend::command_not_found(name));
                return;
            }
            (*handler)(PluginCall{plugin->service, plugin->command, std::move(args),
                                  std::string(window_label), reply});
            // From here the handler answers the reply, possibly later.
            return;
        }

        // The router returns false for a name it does not know; the reply is then answered here.
        if (!targets.router(backend::Call{name, std::move(args), reply})) {
            reply->fail(backend::command_not_found(name));
        }
    });
}

void register_event_service(PluginRegistry& plugins, EmitFn emit) {
    plugins.add("event", "listen", [](PluginCall call) {
        // listen only checks its arguments and answers with the page's handler number.
        const auto& handler = call.args.find("handler");
        if (handler == call.args.end() || !handler->is_number_unsigned() || !call.args.contains("event") ||
            !call.args["event"].is_string()) {
            call.reply->fail("invalid args for plugin:event|listen: needs `event` text and `handler` number");
            return;
        }
        call.reply->ok(std::to_string(handler->get<std::uint64_t>()));
    });
    // Nothing is kept on this side, so unlisten always answers null.
    plugins.add("event", "unlisten", [](PluginCall call) { call.reply->ok("null"); });
    // emit and emit_to share this handler and no target is read, so both send the event to every
    // web view through `emit`.
    auto emit_from_page = [emit](PluginCall call) {
        auto event = call.args.find("event");
        if (event == call.args.end() || !event->is_string()) {
            call.reply->fail("invalid args for plugin:event|" + call.command + ": needs `event` text");
            return;
        }
        auto payload = call.args.find("payload");
        backend::JsonWriter w;
        // A missing payload is sent as JSON null.
        if (payload == call.args.end()) {
            w.null();
        } else {
            // Rewriting the payload with the writer gives `emit` compact JSON text whatever the
            // page sent.
            write_json(w, *payload);
        }
        emit(event->get<std::string>(), w.take());
        call.reply->ok("null");
    };
    plugins.add("event", "emit", emit_from_page);
    plugins.add("event", "emit_to", emit_from_page);
}

}  // namespace quillory::shell

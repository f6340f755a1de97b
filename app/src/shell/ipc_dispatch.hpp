// Routing of one page message: application commands to the back end's router, shell commands
// ("plugin:{service}|{command}") through the allowed-command check to the registered handlers.
// No GTK here: the web view layer hands in the message text, the window label and the page's URL.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/router.hpp"
#include "shell/plugins.hpp"
#include "shell/services.hpp"

namespace quillory::shell {

struct PluginName {
    std::string service;
    std::string command;
};
// "plugin:dialog|open" -> {"dialog", "open"}; none for anything else.
std::optional<PluginName> parse_plugin_name(std::string_view identifier);

struct IpcTargets {
    PluginRegistry& plugins;
    // The back end's router; false when it does not know the name.
    std::function<bool(backend::Call)> router;
};

// `message` is the page's JSON text {"cmd": name, "args": {...}}. The reply is answered exactly once:
// by the router or handler, or here with the refusal or not-found text.
void dispatch_page_message(std::string_view message, std::string_view window_label, std::string_view page_url,
                           std::shared_ptr<backend::Reply> reply, IpcTargets& targets);

// The page-side reply envelopes: {"ok": <json>} and {"err": "<text>"}.
std::string ok_envelope(std::string_view json);
std::string err_envelope(std::string_view text);

// "plugin:event|listen", "unlisten", "emit", "emit_to": listeners live in the page; emitting from the
// page goes to every web view through `emit`.
void register_event_service(PluginRegistry& plugins, EmitFn emit);

}  // namespace quillory::shell

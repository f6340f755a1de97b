// Web and mail links leave the window for the system's handler; nothing else is opened.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "shell/opener_scope.hpp"
#include "shell/services.hpp"

namespace quillory::shell {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

void register_opener_service(PluginRegistry& plugins) {
    plugins.add("opener", "open_url", [](PluginCall call) {
        const auto it = call.args.find("url");
        if (it == call.args.end() || !it->is_string()) {
            call.reply->fail("invalid args `url` for command `open_url`: expected a string");
            return;
        }
        const std::string url = it->get<std::string>();
        if (!opener_allows(url)) {
            call.reply->fail("not allowed to open " + url + ": only http, https, mailto and tel addresses");
            return;
        }
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
            std::unique_ptr<GError, ErrorFree> err(raw);
            call.reply->fail(err ? err->message : "no handler for " + url);
            return;
        }
        call.reply->ok("null");
    });
}

// A primary click the page left alone, without Meta or Alt, on a link that opens a new window
// (target "_blank", or Ctrl/Shift held) goes to the opener when its scheme is allowed.
// The prefixes come from the configured scope ("https://*" gives "https://"), so the page script and
// the native check cannot drift apart; the native check still decides.
std::string opener_page_script() {
    nlohmann::json prefixes = nlohmann::json::array();
    for (std::string_view pattern : opener_url_patterns()) {
        if (pattern.ends_with('*')) pattern.remove_suffix(1);
        prefixes.push_back(std::string(pattern));
    }
    return std::string(R"JS((function () {
  var invoke = function (cmd, args) { return )JS") + page_invoke_expression + R"JS((cmd, args); };
  var allowed = )JS" + prefixes.dump() + R"JS(;
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement && path[i].href) { a = path[i]; break; }
    }
    if (!a) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (err) { return; }
    if (!allowed.some(function (p) { return url.href.indexOf(p) === 0; })) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href });
  });
})();
)JS";
}

}  // namespace quillory::shell

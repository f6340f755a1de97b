/*
 * Decides which shell commands and opener URLs the page may use. A command must be in the sorted
 * allow table. It must also come from a window whose label matches a capability window pattern,
 * and from a page at the application's own origin. glob_match serves both the window check and the
 * opener's URL scope. The capability and the tables are constant arrays with static storage, so
 * the spans handed out stay valid for the whole run.
 */
#include <algorithm>

#include "config/app_config.hpp"

namespace quillory::shell {

namespace {

// These are window-label patterns for glob_match, and "main" has no star, so only the label "main"
// passes.
constexpr std::string_view capability_windows[] = {"main"};
constexpr std::string_view capability_permissions[] = {
    "core:default", "dialog:default", "opener:default", "process:default", "updater:default",
};

// What the granted default sets expand to: the allowed commands of each core service, dialog's
// message/save/open, opener's open_url/reveal_item_in_dir, all of process and updater. Sorted, so a
// lookup is a binary search.
constexpr std::string_view allowed_table[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};
// This fails the build if an entry is added or removed without updating the count. It does not
// check order, and binary_search on an unsorted table can miss entries. New names must go in
// byte-wise sorted place, where '|' sorts after the lowercase letters.
static_assert(std::size(allowed_table) == 103);

// Each pattern ends in a star, so any rest after the prefix matches, including none.
constexpr std::string_view opener_scope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The page's own origin followed by the end of the URL or a path.
bool is_own_origin(std::string_view url) {
    if (!url.starts_with(page_origin)) return false;
    std::string_view rest = url.substr(page_origin.size());
    return rest.empty() || rest.front() == '/';
}

}  // namespace

// The capability is built once on first call, and its spans view the namespace-level arrays above.
const Capability& main_capability() {
    static const Capability capability{
        .identifier = "default",
        .windows = capability_windows,
        .webviews = {},
        .local = true,
        .permissions = capability_permissions,
    };
    return capability;
}

std::span<const std::string_view> allowed_commands() { return allowed_table; }

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtrack point per star.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // A star records its own position and the text position, then first tries matching
        // nothing.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool command_allowed(std::string_view command, std::string_view window_label, std::string_view page_url) {
    // The table check runs first, so an unknown command is refused whatever the window or page.
    if (!std::binary_search(std::begin(allowed_table), std::end(allowed_table), command)) return false;
    const Capability& capability = main_capability();
    bool window_ok = std::ranges::any_of(
        capability.windows, [&](std::string_view pattern) { return glob_match(pattern, window_label); });
    // An empty or foreign page_url fails is_own_origin, so commands from other pages are refused
    // even in the main window.
    return window_ok && capability.local && is_own_origin(page_url);
}

std::string refusal_text(std::string_view command, std::string_view window_label) {
    return std::string(command) + " is not allowed for window \"" + std::string(window_label) +
           "\" (not in the page's permissions)";
}

std::span<const std::string_view> opener_url_patterns() { return opener_scope; }

bool opener_url_allowed(std::string_view url) {
    return std::ranges::any_of(opener_scope,
                               [&](std::string_view pattern) { return glob_match(pattern, url); });
}

}  // namespace quillory::shell

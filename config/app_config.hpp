// The compiled-in configuration the window shell is started from: identity, the one window, the
// page's permissions, the updater's settings, the window icon and the embedded page.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.hpp"
#include "shell/services.hpp"
#include "shell/updater/semver.hpp"

namespace quillory::shell {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // reverse-domain; names per-user folders and the instance guard
    std::string_view authors;
    std::string_view package_name;
};
const Identity& identity();

struct WindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";
    std::string_view title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;  // off: the page's storage persists between runs
};
const WindowConfig& main_window_config();

// The page's own origin, as served by the custom scheme.
inline constexpr std::string_view page_scheme = "quillory";
inline constexpr std::string_view page_origin = "quillory://localhost";

// --- permissions -------------------------------------------------------------------------------------
struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;      // window-label patterns
    std::span<const std::string_view> webviews;     // none
    bool local = true;                              // the application's own origin only
    std::span<const std::string_view> permissions;  // granted default sets
};
const Capability& main_capability();

// The allowed shell commands of the page, "plugin:{service}|{command}", sorted.
std::span<const std::string_view> allowed_commands();

// '*' matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// True when `command` ("plugin:dialog|open") may be called from the window `window_label` by a page
// whose URL is `page_url`.
bool command_allowed(std::string_view command, std::string_view window_label, std::string_view page_url);
// The refusal text for a command that `command_allowed` turned down.
std::string refusal_text(std::string_view command, std::string_view window_label);

// The opener's URL scope: the only addresses it may hand to the system.
std::span<const std::string_view> opener_url_patterns();
bool opener_url_allowed(std::string_view url);

// --- updater -----------------------------------------------------------------------------------------
const UpdaterSettings& updater_settings();

// --- icon --------------------------------------------------------------------------------------------
// The application icon at `size` x `size` pixels, 8-bit RGBA, rows top to bottom. The window icon is 32.
std::vector<std::uint8_t> draw_app_icon(int size);
inline constexpr int window_icon_size = 32;

// --- global script API -------------------------------------------------------------------------------
// The scripts that give the page its global shell object: the bridge first, then the dialog, opener,
// process and updater APIs attached to it.
std::span<const std::string_view> global_api_scripts();

// --- the whole configuration -------------------------------------------------------------------------
struct AppContext {
    Identity identity;
    updater::SemVer version;  // parsed from identity.version
    WindowConfig window;
    Capability capability;
    std::span<const std::string_view> allowed;
    std::span<const std::string_view> opener_scope;
    UpdaterSettings updater;
    std::vector<std::uint8_t> window_icon;  // 32 x 32 RGBA
    EmbeddedAssets assets;
    std::span<const std::string_view> scripts;
};

// Assembles the configuration around the embedded page. Fails only when a constant does not parse.
std::expected<AppContext, std::string> build_app_context(const EmbeddedAssets& assets);

}  // namespace quillory::shell

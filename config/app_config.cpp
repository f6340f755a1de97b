/*
 * Holds the compiled-in identity, window and updater settings as function-local statics built on
 * first use. It assembles them with the permission tables, the icon and the scripts into one
 * AppContext.
 */
#include "config/app_config.hpp"

#include "shell/updater/updater_build_settings.hpp"

namespace quillory::shell {

const Identity& identity() {
    static const Identity id{
        .product_name = "Quillory",
        .version = "0.1.5",
        .identifier = "org.quietharbourlab.quillory",
        .authors = "you",
        .package_name = "app",
    };
    return id;
}

const WindowConfig& main_window_config() {
    static const WindowConfig window{
        .label = "main",
        .url = "index.html",
        .title = "Quillory",
        .width = 1240,
        .height = 800,
        .min_width = 940,
        .min_height = 620,
        .center = true,
    };
    return window;
}

const UpdaterSettings& updater_settings() {
    // The updater code builds these settings once, on the first call, and later calls return the
    // same object.
    static const UpdaterSettings settings = updater::build_updater_settings();
    return settings;
}

std::expected<AppContext, std::string> build_app_context(const EmbeddedAssets& assets) {
    try {
        // The version is parsed first, and a malformed constant ends the build with the parser's
        // message.
        auto version = updater::parse_semver(identity().version);
        if (!version) return std::unexpected(version.error());
        const WindowConfig& window = main_window_config();
        for (std::string_view pattern : main_capability().windows) {
            // An empty pattern would match only an empty label in glob_match, so it is refused.
            if (pattern.empty()) return std::unexpected(std::string("empty window pattern"));
        }
        return AppContext{
            .identity = identity(),
            .version = *version,
            .window = window,
            .capability = main_capability(),
            .allowed = allowed_commands(),
            .opener_scope = opener_url_patterns(),
            .updater = updater_settings(),
            .window_icon = draw_app_icon(window_icon_size),
            .assets = assets,
            .scripts = global_api_scripts(),
        };
    } catch (const std::bad_alloc&) {
        // Allocation failures while drawing the icon or copying the pieces come back as an error
        // value rather than an exception.
        return std::unexpected(std::string("out of memory"));
    }
}

}  // namespace quillory::shell

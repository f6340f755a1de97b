// The program's start-up: session folder, desktop entry, services, state, router, configuration on
// its own thread, the window, the event loop.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"

namespace quillory::shell {

// Starts the application with the launch arguments (program path first) and the page it was built
// with. Does not return: the process ends with code 0 when the window closes, or when this is a later
// launch that handed its arguments to the running one; with 101 on a fatal start-up failure.
[[noreturn]] void run(const std::vector<std::string>& argv, const EmbeddedAssets& assets);

// Builds the configuration on a thread of its own, named `config_thread_name`, with an 8 MiB stack, and
// waits for it. Stops the process when that thread cannot be started or waited for, and with code 101
// and one fixed line on standard error when building fails.
using ConfigBuilder = std::expected<AppContext, std::string> (*)(const EmbeddedAssets&);
AppContext build_config_on_large_stack(const EmbeddedAssets& assets, ConfigBuilder build = build_app_context);
inline constexpr const char* config_thread_name = "quillory-config";
inline constexpr const char* config_failure_line =
    "quillory: failed to build the compiled-in application configuration";
// Starts the text of a fatal failure to build the application (exit code 101); the cause follows.
inline constexpr const char* startup_failure_text = "quillory: error while starting the application: ";

// The launch arguments for a restart: the program path replaced by the running executable's real
// path, read at start. Once an update has been renamed over the program, /proc/self/exe names the
// old, deleted file; the recorded path names the new one. Unchanged when the path cannot be read.
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv);

// The flag that lets WebKitWebDriver drive the window.
inline constexpr const char* automation_flag = "--automation";

}  // namespace quillory::shell

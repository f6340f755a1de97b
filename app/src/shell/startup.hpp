// The program's start-up: session folder, desktop entry, services, state, router, configuration on
// its own thread, the window, the event loop.
#pragma once

#include <string>
#include <vector>

#include "config/embedded_assets.hpp"

namespace quillory::shell {

// Starts the application with the launch arguments (program path first) and the page it was built
// with. Does not return: the process ends with code 0 when the window closes, or when this is a later
// launch that handed its arguments to the running one; with 101 on a fatal start-up failure.
[[noreturn]] void run(const std::vector<std::string>& argv, const EmbeddedAssets& assets);

// The flag that lets WebKitWebDriver drive the window.
inline constexpr const char* automation_flag = "--automation";

}  // namespace quillory::shell

// Window sizes for the desktop's text scale. The web view zooms the whole page by the text scale, so
// the page's room in CSS pixels is the window's size divided by it: the configured sizes are scaled
// up to keep that room, within the screen's work area and never below the configured sizes.
#pragma once

#include <optional>

namespace quillory::shell {

struct WindowSize {
    int width = 0;
    int height = 0;
};

struct WindowSizes {
    WindowSize initial;
    WindowSize minimum;
};

// `text_scale` is the screen's resolution over 96 dpi; below 1, unknown or not finite the configured
// sizes hold as they are. `work_area` is the monitor's area for windows, when known.
WindowSizes window_sizes_for_text(WindowSize initial, WindowSize minimum, double text_scale,
                                  std::optional<WindowSize> work_area);

}  // namespace quillory::shell

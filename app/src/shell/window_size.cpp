/*
 * Scales the configured window sizes by the text scale, clamped to the range 1 to 8, and fits each
 * length into the work area when it is known. The minimum size is computed first, and the initial
 * size uses it as its floor.
 */
#include "shell/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace quillory::shell {

namespace {

int scaled(int length, double scale) {
    // The small epsilon stops a product that floating-point error puts a hair above a whole number
    // from rounding up to the next one.
    const double value = std::ceil(static_cast<double>(length) * scale - 1e-9);
    // Values of 1e6 and above are capped at 1,000,000, so a huge length cannot overflow int.
    return value >= 1e6 ? 1'000'000 : static_cast<int>(value);
}

// The scaled length within the work area's, but never below `floor`.
int fit(int length, double scale, std::optional<int> room, int floor) {
    int wanted = scaled(length, scale);
    // A work-area length of zero or less is ignored. The floor still beats a smaller work area: a
    // minimum of 800 on an area 700 wide stays 800.
    if (room && *room > 0) wanted = std::min(wanted, *room);
    return std::max(wanted, floor);
}

}  // namespace

WindowSizes window_sizes_for_text(WindowSize initial, WindowSize minimum, double text_scale,
                                  std::optional<WindowSize> work_area) {
    const double scale = std::isfinite(text_scale) && text_scale > 1.0 ? std::min(text_scale, 8.0) : 1.0;
    std::optional<int> room_w, room_h;
    if (work_area) {
        room_w = work_area->width;
        room_h = work_area->height;
    }
    WindowSizes out;
    out.minimum = {fit(minimum.width, scale, room_w, minimum.width),
                   fit(minimum.height, scale, room_h, minimum.height)};
    out.initial = {fit(initial.width, scale, room_w, out.minimum.width),
                   fit(initial.height, scale, room_h, out.minimum.height)};
    return out;
}

}  // namespace quillory::shell

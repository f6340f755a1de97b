// The window's initial and smallest sizes follow the desktop's text scale, within the work area.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "shell/window_size.hpp"

using namespace quillory::shell;

TEST(WindowSize, ScalesWithTheTextWithinTheWorkAreaNeverBelowTheConfiguredSizes) {
    struct Case {
        const char* what;
        double scale;
        std::optional<WindowSize> area;
        WindowSize initial, minimum;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1.25 gives 1240×1.25=1550, 800×1.25=1000, 940×1.25=1175 and 620×1.25=775. At 1.5, an initial
    // height of 1200 is held to 1080. A zero, NaN, infinite or below-1 scale keeps the configured
    // sizes. An area smaller than them does not push below them. A 0×0 area counts as unknown. 1e9
    // stops at 8× (9920=1240×8).
    const Case cases[] = {
        {"normal text", 1.0, WindowSize{1920, 1080}, {1240, 800}, {940, 620}},
        {"smaller text keeps the sizes", 0.8, WindowSize{1920, 1080}, {1240, 800}, {940, 620}},
        {"unknown scale", 0.0, std::nullopt, {1240, 800}, {940, 620}},
        {"scale not a number", nan, WindowSize{1920, 1080}, {1240, 800}, {940, 620}},
        {"infinite scale", inf, WindowSize{1920, 1080}, {1240, 800}, {940, 620}},
        {"1.25, rounded up", 1.25, WindowSize{1920, 1080}, {1550, 1000}, {1175, 775}},
        {"1.5: the initial height is held to the area", 1.5, WindowSize{1920, 1080}, {1860, 1080}, {1410, 930}},
        {"1.5 on a small screen: both held to the area", 1.5, WindowSize{1280, 720}, {1280, 720}, {1280, 720}},
        {"1.25 on a small screen", 1.25, WindowSize{1366, 740}, {1366, 740}, {1175, 740}},
        {"area smaller than the configured minimum", 1.5, WindowSize{800, 600}, {940, 620}, {940, 620}},
        {"no area known", 2.0, std::nullopt, {2480, 1600}, {1880, 1240}},
        {"empty area is ignored", 1.25, WindowSize{0, 0}, {1550, 1000}, {1175, 775}},
        {"huge scale is bounded", 1e9, std::nullopt, {9920, 6400}, {7520, 4960}},
    };
    for (const auto& c : cases) {
        // These configured sizes, 1240×800 initial and 940×620 minimum, are the base every case
        // above scales from.
        const WindowSizes got = window_sizes_for_text({1240, 800}, {940, 620}, c.scale, c.area);
        EXPECT_EQ(got.initial.width, c.initial.width) << c.what;
        EXPECT_EQ(got.initial.height, c.initial.height) << c.what;
        EXPECT_EQ(got.minimum.width, c.minimum.width) << c.what;
        EXPECT_EQ(got.minimum.height, c.minimum.height) << c.what;
    }
}

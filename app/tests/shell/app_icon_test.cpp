#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/app_config.hpp"

namespace quillory::shell {
namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba pixel(const std::vector<std::uint8_t>& img, int size, int x, int y) {
    const std::uint8_t* p = &img[(static_cast<std::size_t>(y) * size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(AppIcon, WindowIconIs32By32Rgba) {
    auto icon = draw_app_icon(window_icon_size);
    ASSERT_EQ(icon.size(), 4096u);
    EXPECT_EQ(icon, draw_app_icon(32));  // drawn the same every time
}

TEST(AppIcon, BlueRoundedSquareLighterAtTopWithWhiteSymbol) {
    for (int size : {32, 128, 256}) {
        SCOPED_TRACE(size);
        auto icon = draw_app_icon(size);
        ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size * 4);
        // Curved corners: the very corners are transparent, the edge middles opaque.
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(pixel(icon, size, x, y).a, 0);
        }
        EXPECT_EQ(pixel(icon, size, size / 2, size / 16).a, 255);
        EXPECT_EQ(pixel(icon, size, size / 16, size / 2).a, 255);
        // Blue background, lighter near the top than near the bottom.
        Rgba top = pixel(icon, size, size / 2, size / 10);
        Rgba bottom = pixel(icon, size, size / 2, size - size / 10);
        EXPECT_GT(top.b, top.r);
        EXPECT_GT(bottom.b, bottom.r);
        EXPECT_GT(top.r + top.g + top.b, bottom.r + bottom.g + bottom.b);
        // The frame of the picture symbol is white, its inside shows the background.
        Rgba frame = pixel(icon, size, size * 8 / 32, size / 2);
        EXPECT_GE(std::min({frame.r, frame.g, frame.b}), 240);
        Rgba sky = pixel(icon, size, size * 12 / 32, size * 12 / 32);
        EXPECT_LT(sky.r, 200);
        // The sun, upper right inside the frame, is white.
        Rgba sun = pixel(icon, size, size * 19 / 32, size * 13 / 32);
        EXPECT_GE(std::min({sun.r, sun.g, sun.b}), 230);
    }
}

// The packaging icons are made from the same drawing; a stale file would ship another icon.
TEST(AppIcon, PackagingIconsMatchTheDrawing) {
    if (std::system("command -v convert >/dev/null") != 0) GTEST_SKIP() << "ImageMagick not installed";
    for (int size : {32, 128, 256}) {
        std::string name =
            size == 256 ? "128x128@2x.png" : std::to_string(size) + "x" + std::to_string(size) + ".png";
        std::string cmd =
            "convert " + std::string(QUILLORY_SOURCE_DIR) + "/config/icons/" + name + " -depth 8 rgba:-";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::uint8_t> decoded;
        unsigned char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            decoded.insert(decoded.end(), buf, buf + n);
        ASSERT_EQ(pclose(pipe), 0) << name;
        auto drawn = draw_app_icon(size);
        ASSERT_EQ(decoded.size(), drawn.size()) << name;
        // Fully transparent pixels may come back with any colour; compare what is visible.
        for (std::size_t i = 0; i < drawn.size(); i += 4) {
            if (drawn[i + 3] == 0) {
                ASSERT_EQ(decoded[i + 3], 0) << name << " pixel " << i / 4;
                continue;
            }
            for (int c = 0; c < 4; ++c) ASSERT_EQ(decoded[i + c], drawn[i + c]) << name << " pixel " << i / 4;
        }
    }
}

}  // namespace
}  // namespace quillory::shell

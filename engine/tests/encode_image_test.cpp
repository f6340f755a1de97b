/*
 * Checks the encoder's public dispatch layer: the format-name parser, the scaled_size rounding
 * rules, and encode_image across all six output formats. Each test builds inputs with the
 * generated photos from the support header and compares the results with literal expected values.
 * Changing a rounding rule, a format's side limit or an error message therefore means updating
 * these tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

// Matching is an exact string comparison. Trailing spaces, upper case and near-miss extensions all
// fall through to Unknown.
TEST(ParseOutputFormat, NamesAreExactAndCaseSensitive) {
    struct Case {
        const char* name;
        OutputFormat code;
    } cases[] = {
        {"jpg", OutputFormat::Jpeg},     {"jpeg", OutputFormat::Jpeg},    {"webp", OutputFormat::Webp},
        {"png", OutputFormat::Png},      {"tiff", OutputFormat::Tiff},    {"tif", OutputFormat::Tiff},
        {"bmp", OutputFormat::Bmp},      {"gif", OutputFormat::Gif},      {"pdf", OutputFormat::Unknown},
        {"", OutputFormat::Unknown},     {"JPG", OutputFormat::Unknown},  {"Png", OutputFormat::Unknown},
        {"jpg ", OutputFormat::Unknown}, {"jpe", OutputFormat::Unknown},  {"heic", OutputFormat::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_output_format(c.name), c.code) << '"' << c.name << '"';
    // Any unmatched name yields Unknown, and this pins its underlying value to 255, not just the
    // enumerator.
    EXPECT_EQ(static_cast<int>(parse_output_format("x")), 255);
}

// Worked cases: 3 x 0.5 = 1.5 rounds away to 2. In 5 x 1 at 0.3, 1.5 gives 2 and 0.3 is raised to
// 1. Scales of 1 or more, and NaN, keep the input size. Zero and negative scales collapse to 1 x
// 1. 4000 x 0.999 = 3996 shows no off-by-one below 1.
TEST(ScaledSize, ReducesOnlyRoundsHalfAwayAndNeverReachesZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t w, h;
        float scale;
        std::uint32_t ew, eh;
    } cases[] = {
        {4000, 3000, 0.5f, 2000, 1500}, {4000, 3000, 0.0001f, 1, 1}, {4000, 3000, 1.0f, 4000, 3000},
        {4000, 3000, 1.5f, 4000, 3000}, {3, 3, 0.5f, 2, 2},          {4000, 3000, nan, 4000, 3000},
        {4000, 3000, 0.0f, 1, 1},       {4000, 3000, -2.0f, 1, 1},   {5, 1, 0.3f, 2, 1},
        {4000, 3000, 0.999f, 3996, 2997},
    };
    for (const Case& c : cases) {
        const auto [w, h] = scaled_size(c.w, c.h, c.scale);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " at " << c.scale;
    }
}

// A 30 x 20 photo at scale 0.5 must report 15 x 10 and produce non-empty bytes in every format.
TEST(EncodeImage, EveryFormatReportsItsScaledSize) {
    const DecodedPhoto photo = make_photo(30, 20);
    for (auto f : {OutputFormat::Jpeg, OutputFormat::Webp, OutputFormat::Png, OutputFormat::Tiff, OutputFormat::Bmp,
                   OutputFormat::Gif}) {
        const auto r = encode_image(photo, f, 80, 0.5f);
        ASSERT_TRUE(r.has_value()) << static_cast<int>(f) << ": " << r.error();
        EXPECT_EQ(r->width, 15u);
        EXPECT_EQ(r->height, 10u);
        EXPECT_FALSE(r->bytes.empty());
    }
}

// Each format is encoded at qualities 30 and 95. JPEG and WebP must change their bytes and the
// other four must not. A repeat encode at 30 must match byte for byte.
TEST(EncodeImage, QualityOnlyMattersForLossyFormats) {
    const DecodedPhoto photo = make_photo(24, 16);
    struct Case {
        OutputFormat f;
        bool uses_quality;
    } cases[] = {{OutputFormat::Jpeg, true}, {OutputFormat::Webp, true}, {OutputFormat::Png, false},
                 {OutputFormat::Tiff, false}, {OutputFormat::Bmp, false}, {OutputFormat::Gif, false}};
    for (const Case& c : cases) {
        const auto low = encode_image(photo, c.f, 30, 1.0f);
        const auto high = encode_image(photo, c.f, 95, 1.0f);
        ASSERT_TRUE(low && high);
        EXPECT_EQ(low->bytes != high->bytes, c.uses_quality) << static_cast<int>(c.f);
        EXPECT_EQ(low->bytes, encode_image(photo, c.f, 30, 1.0f)->bytes) << "not deterministic";
    }
}

// Single-colour palette photos keep these very long strips cheap to build. Each side limit must
// come back as the exact error string rather than an abort.
TEST(EncodeImage, OutputsBeyondAFormatAreAnErrorNotACrash) {
    struct Case {
        OutputFormat f;
        std::uint32_t w, h;
        const char* text;
    } cases[] = {
        {OutputFormat::Webp, 16384, 1, "WebP output of 16384 x 1 pixels is beyond what the format can hold"},
        {OutputFormat::Webp, 1, 16384, "WebP output of 1 x 16384 pixels is beyond what the format can hold"},
        {OutputFormat::Gif, 65536, 1, "GIF output of 65536 x 1 pixels is beyond what the format can hold"},
        {OutputFormat::Jpeg, 1, 65536, "JPEG output of 1 x 65536 pixels is beyond what the format can hold"},
    };
    for (const Case& c : cases) {
        const DecodedPhoto photo = make_palette_photo(c.w, c.h, {0x102030});
        const auto r = encode_image(photo, c.f, 80, 1.0f);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.text);
    }
    // At the edge of the range it still encodes.
    const auto edge = encode_image(make_palette_photo(16383, 1, {0x102030}), OutputFormat::Webp, 80, 1.0f);
    // 16383 is one below the WebP width rejected above, so that limit is exclusive at 16384.
    EXPECT_TRUE(edge.has_value());
}

}  // namespace
}  // namespace quillory::engine

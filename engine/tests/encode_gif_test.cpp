/*
 * Tests the GIF path of encode_image. Photos with few colours must get an exact, sorted local
 * palette and decode losslessly, while photos with many colours are quantised to a 256-entry
 * table. Random index streams must survive LZW table restarts. head rebuilds the fixed prefix each
 * output starts with, gifsicle and convert check the files from outside, and one test pins the
 * NeuQuant net across code paths.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "../src/neuquant.hpp"
#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

// Fixed head of every output up to the image descriptor's packed byte.
void put_u16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Logical screen descriptor with a global-table flag and two black entries, a graphic control
// extension with packed 0x08 and zero delay, then an image descriptor at 0,0. The packed argument
// holds the local table flag and size: 0x80 means 2 entries, 0x81 four, and 0x87 256.
Bytes head(std::uint32_t w, std::uint32_t h, std::uint8_t packed) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(b, w), put_u16(b, h);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0xF9, 0x04, 0x08, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0});
    put_u16(b, w), put_u16(b, h);
    b.push_back(packed);
    return b;
}

TEST(EncodeGif, FewColoursGetTheExactSortedPalette) {
    struct Case {
        std::vector<std::uint32_t> colours;  // as painted
        std::uint8_t packed;
        // Sorted ascending and padded with black up to a power of two, never fewer than 2 entries.
        std::vector<std::uint32_t> table;  // local table, padded
    } cases[] = {
        {{0xFFFFFF, 0x000010}, 0x80, {0x000010, 0xFFFFFF}},
        {{0x808080}, 0x80, {0x808080, 0x000000}},
        {{0x00FF00, 0xFF0000, 0x0000FF}, 0x81, {0x0000FF, 0x00FF00, 0xFF0000, 0x000000}},
    };
    for (const Case& c : cases) {
        const DecodedPhoto photo = make_palette_photo(13, 7, c.colours);
        const auto r = encode_image(photo, OutputFormat::Gif, 0, 1.0f);
        ASSERT_TRUE(r.has_value());
        const Bytes& g = r->bytes;
        const Bytes h = head(13, 7, c.packed);
        ASSERT_GT(g.size(), h.size() + c.table.size() * 3);
        EXPECT_EQ(Bytes(g.begin(), g.begin() + h.size()), h);
        for (std::size_t i = 0; i < c.table.size(); ++i) {
            const std::size_t at = h.size() + i * 3;
            EXPECT_EQ(std::uint32_t{g[at]} << 16 | std::uint32_t{g[at + 1]} << 8 | g[at + 2], c.table[i]) << i;
        }
        // GIF never lets the minimum code size fall below 2, even for 2- or 4-entry tables.
        EXPECT_EQ(g[h.size() + c.table.size() * 3], 2) << "LZW minimum code size";
        EXPECT_EQ(g.back(), 0x3B);
        const auto path = write_temp(g, "few.gif");
        // Exit status 0 from gifsicle --info confirms the stream parses, separately from the pixel
        // check below.
        EXPECT_EQ(run("gifsicle --info '" + path.string() + "' >/dev/null").status, 0);
        const auto decoded = decode_with("convert", path);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->rgb, photo.pixels);
    }
}

TEST(EncodeGif, ManyColoursAreQuantisedTo256) {
    const DecodedPhoto photo = make_photo(320, 240);
    std::set<std::uint32_t> distinct;
    for (std::size_t i = 0; i < photo.pixels.size(); i += 3)
        distinct.insert(std::uint32_t{photo.pixels[i]} << 16 | photo.pixels[i + 1] << 8 | photo.pixels[i + 2]);
    ASSERT_GT(distinct.size(), 256u);
    const auto r = encode_image(photo, OutputFormat::Gif, 0, 1.0f);
    ASSERT_TRUE(r.has_value());
    const Bytes& g = r->bytes;
    const Bytes h = head(320, 240, 0x87);
    EXPECT_EQ(Bytes(g.begin(), g.begin() + h.size()), h);
    // 256 entries need 8 bits per index, so the LZW minimum code size is 8.
    EXPECT_EQ(g[h.size() + 256 * 3], 8) << "LZW minimum code size";
    const auto path = write_temp(g, "many.gif");
    EXPECT_EQ(run("gifsicle --info '" + path.string() + "' >/dev/null").status, 0);
    const auto decoded = decode_with("convert", path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GT(psnr(decoded->rgb, photo.pixels), 26.0);  // 256 colours over a 3-D spread, no dithering
}

// The AVX2 and the portable contest must learn the same net, or a GIF would depend on the machine.
TEST(EncodeGif, QuantiserLearnsTheSameNetOnEveryProcessor) {
    std::mt19937 rng(7);
    Bytes noise(97 * 61 * 3);
    for (auto& v : noise) v = static_cast<std::uint8_t>(rng());
    const struct {
        Bytes rgb;
        int sample_factor;
    } cases[] = {{make_photo(320, 240).pixels, 1}, {make_photo(320, 240).pixels, 10}, {noise, 1}, {noise, 30}};
    for (const auto& c : cases) {
        // Passing false selects the portable path for comparison.
        const NeuQuant best(c.rgb, c.sample_factor), portable(c.rgb, c.sample_factor, false);
        // Every palette entry and the index picked for each input pixel must agree, so a tie
        // broken differently on one path fails here.
        for (int i = 0; i < NeuQuant::kSize; ++i) ASSERT_EQ(best.colour(i), portable.colour(i)) << i;
        for (std::size_t p = 0; p + 2 < c.rgb.size(); p += 3)
            ASSERT_EQ(best.index_of(c.rgb[p], c.rgb[p + 1], c.rgb[p + 2]),
                      portable.index_of(c.rgb[p], c.rgb[p + 1], c.rgb[p + 2]));
    }
}

TEST(EncodeGif, RandomIndicesSurviveTableRestarts) {
    // Colours in pseudo-random order: the LZW table fills and restarts many times, from the smallest
    // code size (2 and 5 colours: minimum code size 2 and 3) up to 8 bits.
    for (std::uint32_t count : {2u, 5u, 200u}) {
        SCOPED_TRACE(count);
        std::vector<std::uint32_t> colours;
        // Stepping by 0x010305 keeps colours distinct and inside 24 bits: the largest,
        // 199*0x010305 = 13195491, stays below 0x1000000.
        for (std::uint32_t i = 0; i < count; ++i) colours.push_back(i * 0x010305);
        DecodedPhoto photo = make_palette_photo(400, 300, colours);
        std::uint32_t s = 7;
        for (std::size_t i = 0; i < photo.pixels.size(); i += 3) {
            // A fixed-seed linear congruential step makes the stream repeatable, and the index
            // uses the upper bits, which cycle less regularly than the low ones.
            s = s * 1103515245 + 12345;
            const std::uint32_t c = colours[(s >> 16) % colours.size()];
            photo.pixels[i] = static_cast<std::uint8_t>(c >> 16);
            photo.pixels[i + 1] = static_cast<std::uint8_t>(c >> 8);
            photo.pixels[i + 2] = static_cast<std::uint8_t>(c);
        }
        const auto r = encode_image(photo, OutputFormat::Gif, 0, 1.0f);
        ASSERT_TRUE(r.has_value());
        const auto decoded = decode_with("convert", write_temp(r->bytes, "random.gif"));
        ASSERT_TRUE(decoded.has_value());
        // Exact equality means each index written across every restart decoded to the right
        // colour.
        EXPECT_EQ(decoded->rgb, photo.pixels);
    }
}

}  // namespace
}  // namespace quillory::engine

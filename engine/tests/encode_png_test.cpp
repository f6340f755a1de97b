/*
 * Tests the PNG encoder by splitting its output into chunks and inflating the image data with
 * zlib. It checks chunk order, the header fields, the per-row filter choice, and lossless round
 * trips through pngcheck, ImageMagick's convert and exiftool. chunks and inflate_idat are the
 * shared parsers. The filter tests rebuild the expected choice from the source pixels and compare
 * it with the filter byte that starts each inflated row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

struct Chunk {
    std::string type;
    Bytes data;
};

// Skips the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the data
// and a 4-byte CRC, hence the step of 12 + len. CRCs are not checked here.
std::vector<Chunk> chunks(const Bytes& png) {
    std::vector<Chunk> out;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = be32(png, pos);
        out.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                       Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + len)});
        pos += 12 + len;
    }
    return out;
}

// Concatenates every IDAT payload in order, since one zlib stream may span several chunks. It then
// inflates into a 1 MiB buffer; uncompress writes the real length to n, which trims the result.
// Filtered data larger than 1 MiB fails the Z_OK check.
Bytes inflate_idat(const std::vector<Chunk>& cs) {
    Bytes z;
    for (const auto& c : cs)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    Bytes out(1 << 20);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    out.resize(n);
    return out;
}

TEST(EncodePng, OnlyCriticalChunksAndFastDeflate) {
    const DecodedPhoto photo = make_photo(33, 17);
    const auto png = encode_png(photo, 1.0f);
    ASSERT_TRUE(png.has_value());
    const Bytes& b = png->bytes;
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const auto cs = chunks(b);
    ASSERT_GE(cs.size(), 3u);
    EXPECT_EQ(cs.front().type, "IHDR");
    // IHDR holds big-endian width 33 and height 17, then bit depth 8 and colour type 2 (RGB). The
    // compression, filter and interlace methods are all 0.
    EXPECT_EQ(cs.front().data, (Bytes{0, 0, 0, 33, 0, 0, 0, 17, 8, 2, 0, 0, 0}));
    for (std::size_t i = 1; i + 1 < cs.size(); ++i) EXPECT_EQ(cs[i].type, "IDAT");
    EXPECT_EQ(cs.back().type, "IEND");
    // The first two IDAT bytes are the zlib header. A second byte of 0x01 has its level bits at
    // zero, which marks the fastest compression level.
    EXPECT_EQ(cs[1].data[0], 0x78);
    EXPECT_EQ(cs[1].data[1], 0x01);

    const auto path = write_temp(b, "plain.png");
    EXPECT_EQ(run("pngcheck -q '" + path.string() + "'").status, 0);
    const auto decoded = decode_with("convert", path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgb, photo.pixels);  // lossless
}

TEST(EncodePng, ExifChunkSitsBeforeIend) {
    DecodedPhoto photo = make_photo(8, 8);
    photo.exif = make_exif_block();
    const auto png = encode_png(photo, 1.0f);
    ASSERT_TRUE(png.has_value());
    const auto cs = chunks(png->bytes);
    ASSERT_GE(cs.size(), 4u);
    // The EXIF chunk must sit second to last, directly before IEND, and carry the block with no
    // prefix.
    EXPECT_EQ(cs[cs.size() - 2].type, "eXIf");
    EXPECT_EQ(cs[cs.size() - 2].data, *photo.exif);
    const auto path = write_temp(png->bytes, "tagged.png");
    EXPECT_EQ(run("pngcheck -q '" + path.string() + "'").status, 0);  // checks every CRC
    EXPECT_NE(run("exiftool -s -Make '" + path.string() + "'").out.find("QuilloryCam"), std::string::npos);
}

TEST(EncodePng, RowFilterIsChosenPerRow) {
    // Row 0: a ramp (Sub gives all ones). Row 1: the same ramp (Up gives all zeros).
    DecodedPhoto photo;
    photo.width = 64;
    photo.height = 2;
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 64 * 3; ++i) photo.pixels.push_back(static_cast<std::uint8_t>(i));
    const auto png = encode_png(photo, 1.0f);
    ASSERT_TRUE(png.has_value());
    const Bytes raw = inflate_idat(chunks(png->bytes));
    // Each inflated row starts with one filter-type byte, so two rows of 64 RGB pixels take 2 x (1
    // + 192) bytes.
    ASSERT_EQ(raw.size(), 2u * (1 + 64 * 3));
    // Row 0 has only zeros above it, so Up and None see the same bytes and Sub's small steady
    // differences win with filter 1. Row 1 repeats row 0 exactly, so Up (filter 2) leaves nothing
    // but zeros.
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1 + 64 * 3], 2);
}

TEST(EncodePng, EveryRowTakesTheFilterWithTheLeastAbsoluteSum) {
    // Bands of noise, repeated rows, ramps and smooth 2-D gradients: each band prefers another filter.
    DecodedPhoto photo;
    photo.width = 45;
    photo.height = 60;
    std::uint32_t seed = 99;
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t i = 0; i < 45 * 3; ++i) {
            seed = seed * 1103515245 + 12345;
            const std::uint32_t x = i / 3;
            std::uint8_t v = 0;
            // Rows come in bands of four. y / 4 % 5 cycles the five pattern kinds, so each kind
            // covers three bands of the 60 rows.
            switch (y / 4 % 5) {
                case 0: v = static_cast<std::uint8_t>(seed >> 16); break;  // noise
                case 1:  // noise, then the same row again
                    // In the repeat band, the first row is noise and the next three copy the byte
                    // one row up, so Up leaves zeros. The seed still advances on every byte.
                    v = y % 4 == 0 ? static_cast<std::uint8_t>(seed >> 16) : photo.pixels[photo.pixels.size() - 45 * 3];
                    break;
                // seed >> 30 adds 0 to 3 of jitter to a ramp that rises 5 per pixel.
                case 2: v = static_cast<std::uint8_t>(x * 5 + (seed >> 30)); break;         // ramp
                case 3: v = static_cast<std::uint8_t>((x * x + y * y) / 4); break;          // bowl
                default: v = static_cast<std::uint8_t>(x * 3 + y * 7 + i % 3 * 40); break;  // plane
            }
            photo.pixels.push_back(v);
        }
    const auto png = encode_png(photo, 1.0f);
    ASSERT_TRUE(png.has_value());
    const std::size_t row = 45 * 3;
    const Bytes raw = inflate_idat(chunks(png->bytes));
    ASSERT_EQ(raw.size(), 60 * (row + 1));
    const Bytes zeros(row, 0);
    std::set<int> used;
    for (std::size_t y = 0; y < 60; ++y) {
        const std::uint8_t* cur = &photo.pixels[y * row];
        // The first row predicts from an all-zero row above it.
        const std::uint8_t* up = y == 0 ? zeros.data() : cur - row;
        long sums[5] = {0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < row; ++i) {
            // a, b and c are the same channel one pixel left, above and above-left. With three
            // bytes per pixel, left is three bytes back, and neighbours outside the image count as
            // 0.
            const int x = cur[i], a = i >= 3 ? cur[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Paeth breaks ties in the order left, then above, then upper-left.
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
            // Each residual wraps to a signed byte before its magnitude is summed, so a difference
            // of 255 counts as 1.
            for (int t = 0; t < 5; ++t) sums[t] += std::abs(static_cast<std::int8_t>(x - predicted[t]));
        }
        const int chosen = raw[y * (row + 1)];
        ASSERT_LT(chosen, 5);
        // min_element returns the first of equal sums, so the encoder must settle ties on the
        // lower filter number.
        EXPECT_EQ(chosen, std::min_element(sums, sums + 5) - sums) << "row " << y;
        used.insert(chosen);
    }

    EXPECT_EQ(used.size(), 5u) << "every filter type should win some row";
}

TEST(EncodePng, LargeRowsAndScalingRoundTrip) {
    const DecodedPhoto photo = make_photo(700, 300);
    // Scale 0.5 turns 700 x 300 into 350 x 150, and both pngcheck and convert must accept the
    // result at that size.
    const auto png = encode_png(photo, 0.5f);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 350u);
    EXPECT_EQ(png->height, 150u);
    const auto path = write_temp(png->bytes, "scaled.png");
    EXPECT_EQ(run("pngcheck -q '" + path.string() + "'").status, 0);
    const auto decoded = decode_with("convert", path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 350u);
    EXPECT_EQ(decoded->height, 150u);
}

}  // namespace
}  // namespace quillory::engine

#include <gtest/gtest.h>

#include <cstring>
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
    EXPECT_EQ(cs.front().data, (Bytes{0, 0, 0, 33, 0, 0, 0, 17, 8, 2, 0, 0, 0}));
    for (std::size_t i = 1; i + 1 < cs.size(); ++i) EXPECT_EQ(cs[i].type, "IDAT");
    EXPECT_EQ(cs.back().type, "IEND");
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
    ASSERT_EQ(raw.size(), 2u * (1 + 64 * 3));
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1 + 64 * 3], 2);
}

TEST(EncodePng, LargeRowsAndScalingRoundTrip) {
    const DecodedPhoto photo = make_photo(700, 300);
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

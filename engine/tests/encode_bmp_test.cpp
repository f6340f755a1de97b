/*
 * Checks BMP output from encode_image byte for byte against the 24-bit layout: a 54-byte header,
 * then bottom-up rows in B G R order padded to four bytes. It also confirms that an outside
 * decoder reads the pixels back unchanged.
 */
#include <gtest/gtest.h>

#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

TEST(EncodeBmp, HeaderAndRowPaddingByWidth) {
    struct Case {
        std::uint32_t width, height, row;
    } cases[] = {{1, 3, 4}, {4, 2, 12}, {5, 2, 16}, {2, 1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const DecodedPhoto photo = make_photo(c.width, c.height);
        const auto r = encode_image(photo, OutputFormat::Bmp, 0, 1.0f);
        ASSERT_TRUE(r.has_value());
        const Bytes& b = r->bytes;
        const std::uint32_t data = c.row * c.height;
        ASSERT_EQ(b.size(), 54u + data);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        // Offsets follow the 14-byte file header and 40-byte info header: file size, reserved,
        // pixel offset, header size, width, positive height for bottom-up rows, no compression,
        // image size, then zero resolution and palette counts.
        const std::uint32_t fields[][2] = {{2, 54 + data}, {6, 0},  {10, 54},      {14, 40}, {18, c.width},
                                           {22, c.height}, {30, 0}, {34, data},    {38, 0},  {42, 0},
                                           {46, 0},        {50, 0}};
        for (const auto& f : fields) EXPECT_EQ(le32(b, f[0]), f[1]) << "offset " << f[0];
        EXPECT_EQ(le16(b, 26), 1u);
        EXPECT_EQ(le16(b, 28), 24u);
        // Bottom row first, B G R, then zero filler.
        for (std::uint32_t y = 0; y < c.height; ++y) {
            const std::uint8_t* row = &b[54 + y * c.row];
            // Stored row y holds source row height-1-y, so the first row in the file is the
            // photo's last.
            const std::uint8_t* src = &photo.pixels[(c.height - 1 - y) * c.width * 3];
            for (std::uint32_t x = 0; x < c.width; ++x) {
                EXPECT_EQ(row[3 * x], src[3 * x + 2]);
                EXPECT_EQ(row[3 * x + 1], src[3 * x + 1]);
                EXPECT_EQ(row[3 * x + 2], src[3 * x]);
            }
            for (std::uint32_t i = c.width * 3; i < c.row; ++i) EXPECT_EQ(row[i], 0);
        }
    }
}

TEST(EncodeBmp, ReadsBackExactlyWithAnOutsideDecoder) {
    DecodedPhoto photo = make_photo(37, 21);
    photo.exif = make_exif_block();  // never carried into BMP
    const auto r = encode_image(photo, OutputFormat::Bmp, 0, 1.0f);
    ASSERT_TRUE(r.has_value());
    // Equality below demands that convert sees every pixel exactly as painted.
    const auto decoded = decode_with("convert", write_temp(r->bytes, "photo.bmp"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgb, photo.pixels);
}

}  // namespace
}  // namespace quillory::engine

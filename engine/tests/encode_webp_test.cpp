/*
 * Tests the WebP container around the encoder's lossy bitstream. It checks the RIFF header and
 * size field, the chunk lists of the simple and extended layouts, the VP8X fields and the padded
 * EXIF chunk. It then decodes with dwebp and validates with webpinfo and exiftool.
 */
#include <gtest/gtest.h>

#include <string>

#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

std::vector<std::string> chunk_names(const Bytes& w) {
    std::vector<std::string> out;
    // Chunks start after the 12-byte RIFF header. Each has a 4-byte tag and a little-endian size,
    // and an odd size is followed by one pad byte that the size does not count.
    for (std::size_t pos = 12; pos + 8 <= w.size();) {
        out.emplace_back(w.begin() + pos, w.begin() + pos + 4);
        const std::uint32_t size = le32(w, pos + 4);
        pos += 8 + size + (size & 1);
    }
    return out;
}

TEST(EncodeWebp, SimpleLayoutWithoutExif) {
    const DecodedPhoto photo = make_photo(64, 40);
    const auto r = encode_image(photo, OutputFormat::Webp, 80, 1.0f);
    ASSERT_TRUE(r.has_value());
    const Bytes& w = r->bytes;
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // The RIFF size covers everything after the first 8 bytes.
    EXPECT_EQ(le32(w, 4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 12), "WEBP");
    EXPECT_EQ(chunk_names(w), (std::vector<std::string>{"VP8 "}));
    const auto path = write_temp(w, "plain.webp");
    EXPECT_EQ(run("webpinfo -quiet '" + path.string() + "'").status, 0);
    const auto decoded = decode_with("dwebp", path);
    ASSERT_TRUE(decoded.has_value());
    // Quality 80 is lossy, so only a PSNR floor of 28 dB is required.
    EXPECT_GT(psnr(decoded->rgb, photo.pixels), 28.0);
}

TEST(EncodeWebp, ExifComesWithAnExtendedHeader) {
    DecodedPhoto photo = make_photo(301, 199);
    photo.exif = make_exif_block();
    photo.exif->push_back(0);  // odd length: the chunk needs its pad byte
    ASSERT_EQ(photo.exif->size() % 2, 1u);
    const auto r = encode_image(photo, OutputFormat::Webp, 70, 0.5f);
    ASSERT_TRUE(r.has_value());
    const Bytes& w = r->bytes;
    // 301 x 0.5 = 150.5 and 199 x 0.5 = 99.5 round away to 151 and 100.
    EXPECT_EQ(r->width, 151u);
    EXPECT_EQ(r->height, 100u);
    EXPECT_EQ(le32(w, 4), w.size() - 8);
    EXPECT_EQ(chunk_names(w), (std::vector<std::string>{"VP8X", "VP8 ", "EXIF"}));
    // VP8X: flags 0x08, three zero bytes, canvas width - 1 and height - 1 in 24 bits.
    EXPECT_EQ(le32(w, 16), 10u);
    // The canvas fields hold 151 - 1 = 150 and 100 - 1 = 99.
    EXPECT_EQ(Bytes(w.begin() + 20, w.begin() + 30), (Bytes{0x08, 0, 0, 0, 150, 0, 0, 99, 0, 0}));
    // The EXIF chunk ends the file: an 8-byte header, the odd-length payload and one pad byte, so
    // it starts that many bytes before the end.
    const std::size_t exif_at = w.size() - 8 - photo.exif->size() - 1;
    EXPECT_EQ(std::string(w.begin() + exif_at, w.begin() + exif_at + 4), "EXIF");
    // The size field records the unpadded payload length.
    EXPECT_EQ(le32(w, exif_at + 4), photo.exif->size());
    EXPECT_EQ(Bytes(w.begin() + exif_at + 8, w.end() - 1), *photo.exif);

    const auto path = write_temp(w, "tagged.webp");
    EXPECT_EQ(run("webpinfo -quiet '" + path.string() + "'").status, 0);
    EXPECT_NE(run("exiftool -s -Make '" + path.string() + "'").out.find("QuilloryCam"), std::string::npos);
    const auto decoded = decode_with("dwebp", path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 151u);
    EXPECT_EQ(decoded->height, 100u);
}

}  // namespace
}  // namespace quillory::engine

/*
 * Tests the TIFF output of encode_image by reading its single image directory by hand, then
 * decoding it through libtiff, ImageMagick and tiffinfo. directory parses the little-endian header
 * and entry list. libtiff_rgb reads scanlines through libtiff for files ImageMagick refuses. The
 * tests pin the exact tag list and values, the rows-per-strip rule, and lossless round trips,
 * including noise that stresses LZW.
 */
#include <gtest/gtest.h>

#include <map>

#include <tiffio.h>

#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

// One 12-byte directory entry. value is either the data itself, when it fits in four bytes, or an
// offset to it.
struct IfdEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

std::vector<IfdEntry> directory(const Bytes& t) {
    std::vector<IfdEntry> out;
    // The first IFD offset sits at byte 4. At that offset come a 16-bit entry count, then 12-byte
    // entries, then a next-IFD offset.
    const std::uint32_t ifd = le32(t, 4);
    const std::uint32_t n = le16(t, ifd);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        out.push_back({static_cast<std::uint16_t>(le16(t, at)), static_cast<std::uint16_t>(le16(t, at + 2)),
                       le32(t, at + 4), le32(t, at + 8)});
    }
    EXPECT_EQ(le32(t, ifd + 2 + n * 12), 0u) << "one directory only";
    return out;
}

// Reads the RGB rows back through libtiff.
std::optional<Bytes> libtiff_rgb(const std::filesystem::path& path) {
    // Passing null handlers silences libtiff's global warning and error output for every later
    // call in the process.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return std::nullopt;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    Bytes out(std::size_t{w} * h * 3);
    bool ok = true;
    // TIFFReadScanline returns 1 on success. The first failed row stops the loop and makes the
    // result nullopt.
    for (std::uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(tif, &out[std::size_t{y} * w * 3], y) == 1;
    TIFFClose(tif);
    if (!ok) return std::nullopt;
    return out;
}

TEST(EncodeTiff, DirectoryHoldsExactlyTheBaselineTagsInOrder) {
    const DecodedPhoto photo = make_photo(1000, 700);
    const auto r = encode_image(photo, OutputFormat::Tiff, 0, 1.0f);
    ASSERT_TRUE(r.has_value());
    const Bytes& t = r->bytes;
    EXPECT_EQ((Bytes{t[0], t[1], t[2], t[3]}), (Bytes{'I', 'I', 42, 0}));
    const auto entries = directory(t);
    std::vector<std::uint16_t> tags;
    std::map<std::uint16_t, IfdEntry> by_tag;
    for (const auto& e : entries) {
        tags.push_back(e.tag);
        by_tag[e.tag] = e;
    }
    // Exactly these tags, in this ascending order, with none missing or added.
    EXPECT_EQ(tags, (std::vector<std::uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 317, 339}));
    EXPECT_EQ(by_tag[256].value, 1000u);
    EXPECT_EQ(by_tag[257].value, 700u);
    EXPECT_EQ(by_tag[259].value, 5u);
    EXPECT_EQ(by_tag[262].value, 2u);
    EXPECT_EQ(by_tag[277].value, 3u);
    EXPECT_EQ(by_tag[278].value, 334u);  // ceil(1,000,000 / 3000)
    EXPECT_EQ(by_tag[273].count, 3u);    // 334 + 334 + 32 rows
    EXPECT_EQ(by_tag[296].value, 1u);
    EXPECT_EQ(by_tag[317].value, 2u);
    // These entries have count 3, so value is an offset to three little-endian SHORTs: 8 each for
    // tag 258 and 1 each for tag 339.
    for (std::uint16_t tag : {258, 339}) {
        const auto& e = by_tag[tag];
        ASSERT_EQ(e.count, 3u);
        const std::uint32_t v = tag == 258 ? 8 : 1;
        EXPECT_EQ((std::vector<std::uint32_t>{le16(t, e.value), le16(t, e.value + 2), le16(t, e.value + 4)}),
                  (std::vector<std::uint32_t>{v, v, v}));
    }
    for (std::uint16_t tag : {282, 283}) {
        // Each of these points at a RATIONAL of two LONGs, expected to be 1 / 1.
        EXPECT_EQ(le32(t, by_tag[tag].value), 1u);
        EXPECT_EQ(le32(t, by_tag[tag].value + 4), 1u);
    }

    const auto path = write_temp(t, "photo.tiff");
    EXPECT_EQ(run("tiffinfo -D '" + path.string() + "' >/dev/null").status, 0);
    const auto decoded = decode_with("convert", path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgb, photo.pixels);  // LZW and differencing undone exactly
}

TEST(EncodeTiff, RowsPerStripFollowsTheWidth) {
    struct Case {
        std::uint32_t width, height, rows_per_strip;
    } cases[] = {{1000, 2, 334}, {400000, 2, 1}, {333334, 1, 1}, {1, 1, 333334}, {7, 5, 47620}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Three repeating colours keep even the 400000-pixel-wide case cheap to build.
        const DecodedPhoto photo = make_palette_photo(c.width, c.height, {0x123456, 0x654321, 0xFFFFFF});
        const auto r = encode_image(photo, OutputFormat::Tiff, 0, 1.0f);
        ASSERT_TRUE(r.has_value());
        for (const auto& e : directory(r->bytes))
            if (e.tag == 278) {
                EXPECT_EQ(e.value, c.rows_per_strip);
            }
        // libtiff rather than ImageMagick: the latter rejects a RowsPerStrip above the height.
        const auto decoded = libtiff_rgb(write_temp(r->bytes, "strip.tiff"));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, photo.pixels);
    }
}

TEST(EncodeTiff, NoisyDataFillsTheCodeTableManyTimes) {
    // Pseudo-random bytes make the LZW table fill and restart over and over.
    DecodedPhoto photo = make_photo(300, 200);
    // Overwrites every byte of the generated image with bits 16 to 23 of a linear congruential
    // sequence.
    std::uint32_t s = 12345;
    for (auto& b : photo.pixels) {
        s = s * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(s >> 16);
    }
    const auto r = encode_image(photo, OutputFormat::Tiff, 0, 1.0f);
    ASSERT_TRUE(r.has_value());
    const auto decoded = decode_with("convert", write_temp(r->bytes, "noise.tiff"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgb, photo.pixels);
}

}  // namespace
}  // namespace quillory::engine

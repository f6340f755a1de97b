/*
 * Tests for thumbnail and preview making: box fitting, EXIF orientation and date handling, size
 * for each picture shape, pixel types other than 8-bit RGB, upright HEIF input, error messages and
 * sharpness against an area average. The helpers write small JPEG files to temporary paths,
 * optionally with a hand-built EXIF block. The tests then decode the results, either by reading
 * SOF0 dimensions or through the outside djpeg tool. Orientation is checked through a red block
 * that the helpers paint in the stored top-left corner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "encode_test_support.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/media.hpp"
#include "quillory/engine/resample.hpp"

namespace quillory::engine {
namespace {

using namespace test;

// An EXIF block with Orientation in IFD0 and DateTimeOriginal in the Exif IFD.
Bytes exif_with(std::uint16_t orientation, const std::string& date) {
    // Little-endian TIFF header whose first IFD starts at byte 8, directly after these eight
    // bytes.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](std::uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // The Exif IFD follows IFD0: 8 header bytes, a 2-byte count, two 12-byte entries and a 4-byte
    // next pointer give 38. The date string follows the Exif IFD's single entry, so it sits at 38
    // + 2 + 12 + 4 = 56.
    const std::uint32_t exif_ifd = 8 + 2 + 2 * 12 + 4;
    const std::uint32_t date_at = exif_ifd + 2 + 12 + 4;
    u16(2);
    // A TIFF SHORT (type 3) with count 1 keeps its value in the first two bytes of the 4-byte
    // value field, so u16(0) pads the field.
    u16(274), u16(3), u32(1), u16(orientation), u16(0);
    u16(34665), u16(4), u32(1), u32(exif_ifd);
    u32(0);
    u16(1);
    // ASCII (type 2) with count 20, which is 19 characters plus the NUL pushed below, so the date
    // must be 19 characters long for the count to match.
    u16(36867), u16(2), u32(20), u32(date_at);
    u32(0);
    // The buffer is exactly 56 bytes long here, so the string lands at the offset that date_at
    // recorded.
    b.insert(b.end(), date.begin(), date.end());
    b.push_back(0);
    return b;
}

std::filesystem::path jpeg_file(std::uint32_t w, std::uint32_t h, const std::optional<Bytes>& exif,
                                const std::string& name) {
    // make_photo gives tightly packed 3-byte RGB pixels, which the indexing below relies on.
    DecodedPhoto photo = make_photo(w, h);
    // A red block in the stored top-left corner shows where the turn took it.
    for (std::uint32_t y = 0; y < h / 5; ++y)
        for (std::uint32_t x = 0; x < w / 5; ++x) {
            std::uint8_t* p = &photo.pixels[(std::size_t{y} * w + x) * 3];
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    photo.exif = exif;
    // Encodes at quality 60 and assumes the encode succeeds; the EXIF block, if any, goes into the
    // file through photo.exif.
    return write_temp(encode_jpeg(photo, 60, 1.0f).value().bytes, name);
}

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& j) {
    // Walks the segment chain from just past SOI, using each segment's big-endian length. Only a
    // baseline SOF0 is recognised, and {0, 0} comes back if none is found. The bound keeps pos + 8
    // inside the buffer.
    for (std::size_t pos = 2; pos + 9 < j.size();) {
        // SOF0 stores the height at offset 5 and the width at offset 7, so the pair comes back as
        // {width, height}.
        if (j[pos + 1] == 0xC0) return {be16(j, pos + 7), be16(j, pos + 5)};
        pos += 2 + be16(j, pos + 2);
    }
    return {0, 0};
}

bool has_app1(const Bytes& j) {
    // The scan stops at SOS, because entropy-coded data follows and has no segment lengths.
    for (std::size_t pos = 2; pos + 4 < j.size() && j[pos + 1] != 0xDA; pos += 2 + be16(j, pos + 2))
        if (j[pos + 1] == 0xE1) return true;
    return false;
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The longer side becomes the box size, even when that enlarges the picture (7x7 gives 160x160).
// The shorter side is rounded and kept at least 1 (1000x1 gives 160 x 0.16, which ends up as 1).
TEST(FitToBox, SmallerSideFollowsTheRatio) {
    struct Case {
        std::uint32_t w, h, box;
        Size fit;
    } cases[] = {{4000, 3000, 160, {160, 120}}, {3000, 4000, 160, {120, 160}}, {1000, 1, 160, {160, 1}},
                 {100, 50, 160, {160, 80}},     {1281, 900, 1280, {1280, 899}}, {4000, 3000, 1280, {1280, 960}},
                 {1, 1000, 160, {1, 160}},      {7, 7, 160, {160, 160}}};
    for (const Case& c : cases) EXPECT_EQ(fit_to_box(c.w, c.h, c.box), c.fit) << c.w << "x" << c.h;
}

TEST(Thumbnail, TurnsAfterScalingAndReportsTheUprightFullSize) {
    // 4000x3000 stored with Orientation 6, so the upright picture is 3000x4000.
    const auto path = jpeg_file(4000, 3000, exif_with(6, "2021:07:04 10:20:30"), "o6.jpg");
    const auto t = make_thumbnail(path, 160);
    ASSERT_TRUE(t.has_value()) << t.error();
    // Scaling stored 4000x3000 into a 160 box gives 160x120, and the quarter turn makes it
    // 120x160.
    EXPECT_EQ(jpeg_size(t->jpeg), (Size{120, 160}));
    EXPECT_EQ(t->width, 3000u);
    EXPECT_EQ(t->height, 4000u);
    // The date comes back with dashes in the date part where EXIF writes colons.
    EXPECT_EQ(t->date_taken, "2021-07-04 10:20:30");
    EXPECT_FALSE(has_app1(t->jpeg));
    // Orientation 6 turns clockwise: the stored top-left corner ends up top-right.
    const auto px = decode_with("djpeg", write_temp(t->jpeg, "o6-thumb.jpg"));
    ASSERT_TRUE(px.has_value());
    auto at = [&](std::uint32_t x, std::uint32_t y) { return &px->rgb[(std::size_t{y} * px->width + x) * 3]; };
    // The red block covers stored 0..800 x 0..600; in the 120x160 result it lies over x 96..119
    // and y 0..31, which contains (115, 5) but not (5, 5).
    EXPECT_GT(at(115, 5)[0], 200);
    EXPECT_LT(at(115, 5)[1], 60);
    EXPECT_LT(at(5, 5)[0], 100);

    const auto preview = make_preview(path, 1280);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    // 1280 box: 3000x4000 upright gives 960x1280, and the preview is also turned and stripped of
    // APP1.
    EXPECT_EQ(jpeg_size(*preview), (Size{960, 1280}));
    EXPECT_FALSE(has_app1(*preview));
    const auto path_jpeg = write_temp(*preview, "o6-preview.jpg");
    // jpeginfo -c exits with 0 only if the file decodes without errors.
    EXPECT_EQ(run("jpeginfo -c '" + path_jpeg.string() + "'").status, 0);
}

// Thumbnails enlarge to the box while previews never do: 100x50 gives a 160x80 thumbnail but a
// 100x50 preview. 1280x900 gives 112.5, which comes out as 113, while 1281x900 gives 112.4, which
// comes out as 112.
TEST(Thumbnail, SizesForEveryShape) {
    struct Case {
        std::uint32_t w, h;
        Size thumb, preview;
    } cases[] = {
        {4000, 3000, {160, 120}, {1280, 960}}, {1000, 1, {160, 1}, {1000, 1}},     {1280, 900, {160, 113}, {1280, 900}},
        {1281, 900, {160, 112}, {1280, 899}},  {100, 50, {160, 80}, {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto path = jpeg_file(c.w, c.h, std::nullopt, "shape.jpg");
        const auto t = make_thumbnail(path, 160);
        ASSERT_TRUE(t.has_value()) << t.error();
        EXPECT_EQ(jpeg_size(t->jpeg), c.thumb);
        EXPECT_EQ(t->width, c.w);
        EXPECT_EQ(t->height, c.h);
        // Without an EXIF block there is no date taken.
        EXPECT_EQ(t->date_taken, std::nullopt);
        const auto p = make_preview(path, 1280);
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_EQ(jpeg_size(*p), c.preview);
    }
}

TEST(Thumbnail, OtherKindsKeepTheirPixelTypeUntilTheEnd) {
    // 16-bit grey and 8-bit palette PNGs made by an outside tool.
    const auto dir = temp_dir();
    // One file is forced to 48-bit RGB PNG and the other to a grey colourspace, so both reach the
    // thumbnailer as 16-bit samples.
    ASSERT_EQ(run("convert -size 300x200 gradient:white-black -depth 16 'png48:" + (dir / "g16.png").string() + "'").status, 0);
    ASSERT_EQ(run("convert -size 300x200 gradient:white-black -depth 16 -colorspace Gray '" + (dir / "grey.png").string() + "'").status, 0);
    for (const char* name : {"g16.png", "grey.png"}) {
        SCOPED_TRACE(name);
        const auto t = make_thumbnail(dir / name, 160);
        ASSERT_TRUE(t.has_value()) << t.error();
        // 300x200 in a 160 box: 200 * 160 / 300 = 106.7, so 107 rows.
        EXPECT_EQ(jpeg_size(t->jpeg), (Size{160, 107}));
        const auto px = decode_with("djpeg", write_temp(t->jpeg, "kind.jpg"));
        ASSERT_TRUE(px.has_value());
        // White at the top, black at the bottom, grey in between.
        EXPECT_GT(px->rgb[0], 240);
        EXPECT_LT(px->rgb[px->rgb.size() - 3], 15);
        // Row 53 of 107 is the vertical middle of the gradient, so about half intensity; equal red
        // and green show grey stayed grey.
        const std::uint8_t* mid = &px->rgb[(53 * 160 + 80) * 3];
        EXPECT_NEAR(mid[0], 128, 12);
        EXPECT_EQ(mid[0], mid[1]);
    }
}

TEST(Thumbnail, HeifIsNotTurnedTwice) {
    // Stored 32 x 16 with a container rotation and EXIF Orientation 6; libheif returns it upright.
    const auto t = make_thumbnail(std::filesystem::path(QUILLORY_TEST_DATA) / "decode_orient6.avif", 160);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->width, 16u);
    EXPECT_EQ(t->height, 32u);
    // The upright 16x32 scales to 80x160, while the preview keeps 16x32 because it is not
    // enlarged.
    EXPECT_EQ(jpeg_size(t->jpeg), (Size{80, 160}));
    const auto p = make_preview(std::filesystem::path(QUILLORY_TEST_DATA) / "decode_orient6.avif", 1280);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(jpeg_size(*p), (Size{16, 32}));
}

TEST(Thumbnail, FailuresNameThePath) {
    // A file that does not exist, a JPEG cut to 40 bytes and 100 bytes that are no image at all:
    // each must fail with the path in front of the message.
    const auto missing = temp_dir() / "missing.jpg";
    Bytes corrupt = read_file(jpeg_file(64, 64, std::nullopt, "whole.jpg"));
    corrupt.resize(40);
    const auto truncated = write_temp(corrupt, "corrupt.jpg");
    const auto junk = write_temp(Bytes(100, 0x42), "junk.bin");
    for (const auto& path : {missing, truncated, junk}) {
        const auto t = make_thumbnail(path, 160);
        ASSERT_FALSE(t.has_value()) << path;
        EXPECT_TRUE(t.error().starts_with(path.string() + ": ")) << t.error();
        const auto p = make_preview(path, 1280);
        ASSERT_FALSE(p.has_value()) << path;
        EXPECT_TRUE(p.error().starts_with(path.string() + ": ")) << p.error();
    }
}

TEST(EncodePreviewJpeg, AnyPixelTypeBecomesRgb) {
    struct Case {
        std::uint8_t channels, bps;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {3, 2}, {4, 2}};
    for (const Case& c : cases) {
        Image im;
        im.width = 9;
        im.height = 5;
        im.channels = c.channels;
        im.bytes_per_sample = c.bps;
        // Every byte is 0x80, so a 2-byte sample is also close to half of its range, and each case
        // should decode near 128.
        im.data.assign(im.row_bytes() * im.height, 0x80);
        const Bytes j = encode_preview_jpeg(im, 78);
        ASSERT_FALSE(j.empty());
        // 9x5 is not a multiple of the JPEG block size, so partial blocks must keep the size.
        EXPECT_EQ(jpeg_size(j), (Size{9, 5}));
        const auto px = decode_with("djpeg", write_temp(j, "any.jpg"));
        ASSERT_TRUE(px.has_value());
        EXPECT_NEAR(px->rgb[0], 128, 2) << int{c.channels} << "/" << int{c.bps};
    }
}

}  // namespace
}  // namespace quillory::engine

namespace quillory::engine {
namespace {

// A photo with detail at several scales: strokes a few thumbnail pixels wide in both directions.
std::filesystem::path textured_jpeg(std::uint32_t w, std::uint32_t h, const std::string& name) {
    DecodedPhoto photo = make_photo(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Three sums of sines at different angles and wavelengths give strokes in several
            // directions; red follows v and green 255 - v, both clamped.
            const double v = 128 + 50 * std::sin(x * 0.15 + y * 0.04) + 40 * std::sin(y * 0.23 - x * 0.08) +
                             30 * std::sin((x + 2 * y) * 0.06);
            std::uint8_t* p = &photo.pixels[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(255 - v, 0.0, 255.0));
            // The blue term stays within 28..228, so it needs no clamp.
            p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
        }
    return write_temp(encode_jpeg(photo, 92, 1.0f).value().bytes, name);
}

// Gives an empty Image when decoding fails.
Image decoded(const Bytes& jpeg) {
    auto n = decode_native(jpeg, "t.jpg");
    return n ? std::move(n->image) : Image{};
}

// A reduced JPEG decode that leaves the area average only a small step blurs twice: such thumbnails
// lost 3 to 5 dB against an average of the full picture, where the JPEG step alone costs the rest.
TEST(Thumbnail, MidSizedPhotosAreAsSharpAsAnAverageOfTheFullPicture) {
    const Size sizes[] = {{1024, 768}, {1302, 953}, {1350, 890}, {1306, 1530}, {1620, 1280}, {1920, 1280}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto path = textured_jpeg(w, h, "textured.jpg");
        auto full = decode_native(read_file(path), path);
        ASSERT_TRUE(full.has_value()) << full.error();
        const auto [tw, th] = fit_to_box(w, h, 160);
        // Reference: an area average of the fully decoded picture, at the size the thumbnail box
        // gives.
        const Image reference = resample(full->image, tw, th, ResampleFilter::Area);
        const auto t = make_thumbnail(path, 160);
        ASSERT_TRUE(t.has_value()) << t.error();
        const double thumbnail = psnr(decoded(t->jpeg).data, reference.data);
        // Re-encoding the reference at quality 78 measures what JPEG encoding alone costs; the
        // thumbnail may lose at most 0.5 dB more than that.
        const double jpeg_alone = psnr(decoded(encode_preview_jpeg(reference, 78)).data, reference.data);
        EXPECT_GT(thumbnail, jpeg_alone - 0.5) << "thumbnail " << thumbnail << " dB, JPEG step alone " << jpeg_alone << " dB";
    }
}

}  // namespace
}  // namespace quillory::engine

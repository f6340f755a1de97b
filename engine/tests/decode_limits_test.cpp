// The decoded-size limit counted on the picture handed on, and decoders' own memory kept apart from it.
#include "quillory/engine/decode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <tiffio.h>

#include "exif_fixtures.hpp"
#include "quillory/engine/media.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

// 16384 x 10922 pixels take 536,838,144 bytes as RGB, within the limit; one row more does not fit.
constexpr std::uint32_t kWide = 16384, kFits = 10922, kOver = 10923;

// SOI, a frame header and the first scan header, nothing else: no quantisation tables, no data. A
// decoder gets past its size checks and fails when it starts, before it sizes the picture.
Bytes jpeg_header(std::uint8_t sof, std::uint32_t w, std::uint32_t h, unsigned components) {
    Bytes b;
    auto put = [&b](std::initializer_list<unsigned> v) {
        for (unsigned x : v) b.push_back(static_cast<std::uint8_t>(x));
    };
    put({0xFF, 0xD8, 0xFF, sof, 0, 8 + 3 * components, 8, h >> 8, h & 0xFF, w >> 8, w & 0xFF, components});
    for (unsigned c = 1; c <= components; ++c) put({c, 0x11, 0});
    put({0xFF, 0xDA, 0, 6 + 2 * components, components});
    for (unsigned c = 1; c <= components; ++c) put({c, 0});
    const bool progressive = sof == 0xC2;
    put({0, progressive ? 0u : 63u, 0, 0xFF, 0xD9});
    return b;
}

struct TiffHeader {
    std::uint16_t photometric, spp, bps;
    std::uint32_t rows_per_strip = 16;
    std::uint16_t compression = COMPRESSION_NONE;
};

// A directory that claims the size over strips of which only one byte was written.
Bytes tiff_header(const TiffHeader& spec, std::uint32_t w, std::uint32_t h) {
    const std::string path = temp_path("limits-header.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min(spec.rows_per_strip, h));
    TIFFSetField(t, TIFFTAG_COMPRESSION, spec.compression);
    std::vector<std::uint16_t> cmap(256, 0);
    if (spec.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, cmap.data(), cmap.data(), cmap.data());
    std::uint8_t stub = 0;
    TIFFWriteRawStrip(t, 0, &stub, 1);  // a first strip of one byte where thousands are due
    TIFFClose(t);
    auto b = read_whole_file(path);
    std::remove(path.c_str());
    return b ? *b : Bytes{};
}

bool names_the_limit(const std::string& error) { return error.find("536870912-byte limit") != std::string::npos; }

}  // namespace

TEST(DecodeLimits, CountedOnTheDecodedPictureNotOnIntermediates) {
    // Each of these leaves the decoder as 3 bytes a pixel, though it passes through 4 on the way.
    struct Case {
        const char* name;
        std::function<Bytes(std::uint32_t h)> file;
    } cases[] = {
        {"CMYK JPEG", [](std::uint32_t h) { return jpeg_header(0xC0, kWide, h, 4); }},
        {"palette TIFF", [](std::uint32_t h) { return tiff_header({PHOTOMETRIC_PALETTE, 1, 8}, kWide, h); }},
        {"YCbCr TIFF", [](std::uint32_t h) { return tiff_header({PHOTOMETRIC_YCBCR, 3, 8}, kWide, h); }},
        {"CMYK TIFF", [](std::uint32_t h) { return tiff_header({PHOTOMETRIC_SEPARATED, 4, 8}, kWide, h); }},
        {"16-bit CMYK TIFF", [](std::uint32_t h) { return tiff_header({PHOTOMETRIC_SEPARATED, 4, 16}, kWide, h); }},
        // One compressed strip of 4-byte samples is more than libtiff may allocate at once: read by rows.
        {"CMYK TIFF in one LZW strip",
         [](std::uint32_t h) { return tiff_header({PHOTOMETRIC_SEPARATED, 4, 8, h, COMPRESSION_LZW}, kWide, h); }},
    };
    for (const auto& c : cases) {
        auto fits = decode_native(c.file(kFits), "/p/fits");
        ASSERT_FALSE(fits) << c.name << ": the header has no pixels behind it";
        EXPECT_EQ(fits.error().rfind("/p/fits: ", 0), 0u) << c.name << ": " << fits.error();
        EXPECT_EQ(fits.error().find("byte limit"), std::string::npos) << c.name << ": " << fits.error();

        auto over = decode_native(c.file(kOver), "/p/over");
        ASSERT_FALSE(over) << c.name;
        EXPECT_TRUE(names_the_limit(over.error())) << c.name << ": " << over.error();
    }
}

TEST(DecodeLimits, StoredRowsOfManySamplesAreBoundedToo) {
    // A picture of one row whose stored row, ink and extra samples together, is beyond the limit: a
    // reader that takes a row at a time must not make room for that row.
    constexpr std::uint16_t kSamples = 40000;  // 16384 x 40000 x 1 byte: 655 MB in one row
    for (std::uint16_t bits : {8, 16}) {
        auto d = decode_native(tiff_header({PHOTOMETRIC_SEPARATED, kSamples, bits}, kWide, 1), "/p/row");
        ASSERT_FALSE(d) << bits;
        EXPECT_TRUE(names_the_limit(d.error())) << bits << ": " << d.error();
    }
}

TEST(DecodeLimits, ProgressiveJpegWorkingMemoryHasItsOwnBound) {
    // 10000 x 9000 takes 270 MB as RGB and 540 MB of coefficients: above the picture's limit, within
    // the decoder's own. The header-only file fails for its missing tables, not for memory.
    auto in_bound = decode_native(jpeg_header(0xC2, 10000, 9000, 3), "/p/prog");
    ASSERT_FALSE(in_bound);
    EXPECT_EQ(in_bound.error().find("Backing store"), std::string::npos) << in_bound.error();
    EXPECT_FALSE(names_the_limit(in_bound.error())) << in_bound.error();

    // Reduced 8 times for a thumbnail the picture fits, but every coefficient is still kept: 25 GB.
    ImageDecodeOptions thumb;
    thumb.min_size = [](std::uint32_t, std::uint32_t) { return std::pair{1u, 1u}; };
    auto huge = decode_native(jpeg_header(0xC2, 65500, 65500, 3), "/p/huge", thumb);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "/p/huge: JPEG of 65500 x 65500 pixels needs more than the 1610612736-byte limit "
                            "for decoder working memory");
    // A baseline file of that size keeps no coefficients: the reduced decode goes ahead (and fails here
    // only for the missing tables).
    auto baseline = decode_native(jpeg_header(0xC0, 65500, 65500, 3), "/p/base", thumb);
    ASSERT_FALSE(baseline);
    EXPECT_EQ(baseline.error().find("working memory"), std::string::npos) << baseline.error();
}

namespace {

// A smooth picture, so that the file stays small and any pixel can be checked after a lossy round trip.
std::uint8_t smooth(std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint8_t>(c == 0 ? x / 40 : c == 1 ? y / 36 : (x + y) / 80);
}

// Progressive, every component at full resolution (as cjpeg -progressive -sample 1x1 writes it).
Bytes progressive_444_jpeg(std::uint32_t w, std::uint32_t h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(std::size_t{w} * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) row[std::size_t{x} * 3 + static_cast<std::size_t>(k)] = smooth(x, y, k);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

}  // namespace

TEST(DecodeLimits, LargeProgressiveJpegDecodesForExportAndThumbnail) {
    constexpr std::uint32_t w = 10000, h = 9000;
    const std::string path = temp_path("large-progressive.jpg");
    write_file(path, progressive_444_jpeg(w, h));

    auto photo = load_photo(path);
    ASSERT_TRUE(photo) << photo.error();
    ASSERT_EQ(photo->width, w);
    ASSERT_EQ(photo->height, h);
    ASSERT_EQ(photo->pixels.size(), std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; y += 997)
        for (std::uint32_t x = 0; x < w; x += 1009)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(photo->pixels[(std::size_t{y} * w + x) * 3 + static_cast<std::size_t>(k)], smooth(x, y, k), 3)
                    << x << "," << y << " channel " << k;
    photo = {};

    // The grid's thumbnail reads it reduced, with the same whole-picture coefficients behind it.
    auto thumb = make_thumbnail(path, 160);
    std::remove(path.c_str());
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->width, w);
    EXPECT_EQ(thumb->height, h);
    EXPECT_FALSE(thumb->jpeg.empty());
}

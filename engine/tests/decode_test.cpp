/*
 * Tests the path from file bytes to pixels. decode_native turns JPEG, PNG, WebP, TIFF, BMP or HEIC
 * bytes into an Image that keeps the source's channel count and sample width. apply_orientation
 * turns an Image by an EXIF orientation code. load_photo reads a file, decodes and turns it,
 * reduces it to 8-bit RGB and reports date, EXIF block and file facts. Inputs are built in memory
 * by libpng, libtiff, libwebp, the JPEG and EXIF fixtures and a BMP writer, and written to
 * temporary files where a path is needed. Results are checked against hand traces, a hand-turned
 * second decode or ImageMagick, and failures against a "path: " prefix.
 */
#include "quillory/engine/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include "exif_fixtures.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

// Fills each byte with i * 7 + 1 (mod 256), so neighbouring bytes differ and a pixel copied to the
// wrong place fails a memcmp: bytes 0, 1, 2 hold 1, 8, 15. The buffer is sized from row_bytes(),
// so rows are taken as unpadded, as pixel() below also assumes.
Image numbered(std::uint32_t w, std::uint32_t h, std::uint8_t channels, std::uint8_t bps) {
    Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.bytes_per_sample = bps;
    img.data.resize(img.row_bytes() * h);
    for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return img;
}

// Byte address of pixel (x, y) in packed rows: (y * width + x) * pixel_bytes(). For a 3-wide image
// of 3 channels at 2 bytes, pixel (1, 1) starts at (3 + 1) * 6 = 24.
const std::uint8_t* pixel(const Image& img, std::size_t x, std::size_t y) {
    return img.data.data() + (y * img.width + x) * img.pixel_bytes();
}

// Decodes the file with ImageMagick's convert into raw 8-bit sRGB triples on standard output, with
// errors discarded. The text run returns is taken as the bytes, so a failed conversion gives an
// empty result, which then fails the callers' size comparison.
Bytes imagemagick_rgb(const std::string& path) {
    std::string out = run("convert '" + path + "' -colorspace sRGB -depth 8 rgb:- 2>/dev/null");
    return Bytes(out.begin(), out.end());
}

// Writes the bytes under a temporary name and returns the path, so the caller can load it and then
// remove it.
std::string write_temp(const std::string& name, const Bytes& b) {
    std::string p = temp_path(name);
    write_file(p, b);
    return p;
}

// Encodes packed rows with libpng's simplified API in two passes. The first call, given no buffer,
// only reports the size needed; the second writes into a buffer of that size. A row stride of 0
// means rows are packed. convert_to_8bit 0 keeps 16-bit linear formats at 16 bits, whose samples
// are read from px in host order.
Bytes png_bytes(int w, int h, std::uint32_t format, const std::vector<std::uint8_t>& px,
                const std::vector<std::uint8_t>* colormap = nullptr) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = format;
    // Colormap formats need the number of entries, and the map here holds RGB triples, so 6 bytes
    // give 2 entries.
    if (colormap) img.colormap_entries = static_cast<png_uint_32>(colormap->size() / 3);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, colormap ? colormap->data() : nullptr);
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, colormap ? colormap->data() : nullptr));
    // The second call stores the size actually written, which can be below the first estimate.
    out.resize(size);
    return out;
}

}  // namespace

// Every orientation code 0..9 on every pixel layout: 0 and 9 lie outside EXIF's 1..8 and must
// leave the picture as it is, like 1. Codes 5..8 must swap width and height, and each source pixel
// must land where target says.
TEST(ApplyOrientation, EveryOrientationOnEveryPixelSize) {
    // Target position of source pixel (x, y) of a w x h picture, per orientation.
    auto target = [](int o, std::size_t x, std::size_t y, std::size_t w, std::size_t h) -> std::pair<std::size_t, std::size_t> {
        // Orientation 6 on a 3 x 2 picture sends source (0, 0) to (h - 1 - 0, 0) = (1, 0), the top
        // right of the 2-wide, 3-high result, and source (2, 1) to (0, 2), the bottom left.
        switch (o) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {h - 1 - y, x};
            case 7: return {h - 1 - y, w - 1 - x};
            case 8: return {y, w - 1 - x};
            default: return {x, y};
        }
    };
    // Grey, RGB, RGBA and grey-with-alpha at 8 bits, and RGB and RGBA at 16 bits, so pixel sizes
    // of 1, 2, 3, 4, 6 and 8 bytes are all moved whole.
    struct Type {
        std::uint8_t channels, bps;
    } types[] = {{1, 1}, {3, 1}, {4, 1}, {2, 1}, {3, 2}, {4, 2}};
    // 70 x 3 crosses the 64-pixel tiles of the quarter turns.
    for (auto [w, h] : {std::pair{3u, 2u}, std::pair{70u, 3u}}) {
        for (auto t : types) {
            for (std::uint16_t o = 0; o <= 9; ++o) {
                Image src = numbered(w, h, t.channels, t.bps);
                Image out = apply_orientation(src, o);
                // Only the transposing codes 5..8 exchange the dimensions; 2, 3 and 4 mirror or
                // rotate within the same size.
                bool swap = o >= 5 && o <= 8;
                ASSERT_EQ(out.width, swap ? h : w);
                ASSERT_EQ(out.height, swap ? w : h);
                ASSERT_EQ(out.channels, t.channels);
                ASSERT_EQ(out.bytes_per_sample, t.bps);
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x) {
                        auto [tx, ty] = target(o, x, y, w, h);
                        // Compares whole pixels, so a layout that moved the right pixel but
                        // reordered its channels or the two bytes of a 16-bit sample also fails.
                        ASSERT_EQ(std::memcmp(pixel(src, x, y), pixel(out, tx, ty), src.pixel_bytes()), 0)
                            << "orientation " << o << " pixel " << x << "," << y;
                    }
            }
        }
    }
}

// A JPEG whose EXIF says orientation 6, in both byte orders: load_photo must rotate the 40 x 24
// picture to 24 x 40 and reset the stored tag to 1. The rest of the EXIF block must stay byte for
// byte, and the date must read with dashes.
TEST(LoadPhoto, JpegOrientationTurnsAndResetsTheBlock) {
    for (bool little : {true, false}) {
        ExifSpec s;
        s.little = little;
        s.ifd0 = {short1(little, 274, 6)};
        // 36867 is the EXIF date-and-time-original field; its colon-separated date must come back
        // as 2021-07-04.
        s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
        Bytes block = build_exif(s);
        JpegSpec js;
        js.width = 40;
        js.height = 24;
        js.exif = block;
        Bytes file = make_jpeg(js);
        std::string path = write_temp(little ? "orient-ii.jpg" : "orient-mm.jpg", file);

        auto photo = load_photo(path);
        ASSERT_TRUE(photo) << photo.error();
        EXPECT_EQ(photo->width, 24u);
        EXPECT_EQ(photo->height, 40u);
        // The photo's pixels are always 8-bit RGB, 3 bytes a pixel, whatever the source.
        EXPECT_EQ(photo->pixels.size(), 24u * 40 * 3);
        EXPECT_EQ(photo->date_taken, "2021-07-04 09:15:00");
        EXPECT_TRUE(photo->is_jpeg);
        EXPECT_EQ(photo->file_size, file.size());
        EXPECT_EQ(photo->source_path, path);
        ASSERT_TRUE(photo->exif);
        ASSERT_EQ(photo->exif->size(), block.size());
        // find_ifd_entry gives the offset of the 12-byte directory entry, whose value field starts
        // 8 bytes in. A SHORT of 1 is stored 01 00 in little-endian order and 00 01 in big-endian
        // order.
        auto e = find_ifd_entry(*photo->exif, IfdLocation::first(), kTagOrientation);
        ASSERT_TRUE(e);
        EXPECT_EQ((*photo->exif)[*e + 8], little ? 1 : 0);
        EXPECT_EQ((*photo->exif)[*e + 9], little ? 0 : 1);
        // Only the value changed.
        Bytes reset = block;
        reset[*e + 8] = (*photo->exif)[*e + 8];
        reset[*e + 9] = (*photo->exif)[*e + 9];
        EXPECT_EQ(*photo->exif, reset);

        // The turned pixels match an independent decode turned by hand (source column 0 becomes the top row).
        auto native = decode_native(file, path);
        ASSERT_TRUE(native);
        Image turned = apply_orientation(native->image, 6);
        EXPECT_EQ(turned.data, photo->pixels);
        std::remove(path.c_str());
    }
}

// Orientation 1, no orientation field, and the out-of-range codes 0 and 9 must all leave the 16 x
// 8 picture and the EXIF block unchanged. With no date field, date_taken is empty rather than a
// blank string.
TEST(LoadPhoto, BlockKeptByteForByteWhenNothingTurns) {
    struct Case {
        const char* name;
        std::vector<Field> ifd0;
        std::uint32_t w, h;
    } cases[] = {
        {"Orientation 1", {short1(true, 274, 1)}, 16, 8},
        {"no Orientation", {short1(true, 305, 3)}, 16, 8},
        {"Orientation 0", {short1(true, 274, 0)}, 16, 8},
        {"Orientation 9", {short1(true, 274, 9)}, 16, 8},
    };
    for (const auto& c : cases) {
        ExifSpec s;
        s.ifd0 = c.ifd0;
        Bytes block = build_exif(s);
        JpegSpec js;
        js.width = 16;
        js.height = 8;
        js.exif = block;
        std::string path = write_temp("keep.jpg", make_jpeg(js));
        auto photo = load_photo(path);
        ASSERT_TRUE(photo) << photo.error();
        EXPECT_EQ(photo->exif, block) << c.name;
        EXPECT_EQ(photo->width, c.w) << c.name;
        EXPECT_EQ(photo->height, c.h) << c.name;
        EXPECT_EQ(photo->date_taken, std::nullopt);
        std::remove(path.c_str());
    }
}

// JPEG reduced decoding: min_size is called with the full size and returns the smallest wanted
// size. The decoder must pick the strongest of the scales 1/8, 1/4 and 1/2 that still meets both
// minimums, or decode at full size when none does, and report the full size alongside.
TEST(DecodeNative, JpegDctReduction) {
    JpegSpec js;
    js.width = 64;
    js.height = 48;
    Bytes file = make_jpeg(js);
    struct Case {
        std::uint32_t min_w, min_h;
        std::uint32_t want_w, want_h;
    } cases[] = {
        {8, 6, 8, 6},      // 1/8
        {9, 6, 16, 12},    // 1/4: 1/8 falls below on width
        {8, 7, 16, 12},    // 1/4: 1/8 falls below on height
        {17, 1, 32, 24},   // 1/2
        {33, 1, 64, 48},   // none
        {0, 0, 8, 6},
    };
    for (const auto& c : cases) {
        ImageDecodeOptions opt;
        // The callback itself checks that it receives the stored size, not a reduced one.
        opt.min_size = [&](std::uint32_t w, std::uint32_t h) {
            EXPECT_EQ(w, 64u);
            EXPECT_EQ(h, 48u);
            return std::pair{c.min_w, c.min_h};
        };
        auto img = decode_native(file, "x.jpg", opt);
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->image.width, c.want_w) << c.min_w << "x" << c.min_h;
        EXPECT_EQ(img->image.height, c.want_h);
        EXPECT_EQ(img->full_width, 64u);
        EXPECT_EQ(img->full_height, 48u);
        EXPECT_EQ(img->image.data.size(), std::size_t{c.want_w} * c.want_h * 3);
    }
    // Odd sizes round up like libjpeg: 1/8 of 17 x 9 is 3 x 2.
    js.width = 17;
    js.height = 9;
    ImageDecodeOptions opt;
    opt.min_size = [](std::uint32_t, std::uint32_t) { return std::pair{3u, 2u}; };
    auto odd = decode_native(make_jpeg(js), "odd.jpg", opt);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->image.width, 3u);
    EXPECT_EQ(odd->image.height, 2u);
}

// decode_native must not convert: grey stays 1 channel, RGBA keeps its alpha, and 16-bit grey
// keeps 2 bytes a sample, with rows packed (data size = row_bytes() * height).
TEST(DecodeNative, KeepsTheSourcePixelType) {
    std::vector<std::uint8_t> rgba(4 * 3 * 2), grey16(2 * 3 * 2);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 10);
    for (std::size_t i = 0; i < grey16.size(); ++i) grey16[i] = static_cast<std::uint8_t>(i * 20 + 3);
    JpegSpec grey_jpeg;
    grey_jpeg.components = 1;
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t channels, bps;
    } cases[] = {
        {"grey JPEG", make_jpeg(grey_jpeg), 1, 1},
        {"RGB JPEG", make_jpeg({}), 3, 1},
        {"RGBA PNG", png_bytes(3, 2, PNG_FORMAT_RGBA, rgba), 4, 1},
        {"16-bit grey PNG", png_bytes(3, 2, PNG_FORMAT_LINEAR_Y, grey16), 1, 2},
    };
    for (const auto& c : cases) {
        auto img = decode_native(c.file, c.name);
        ASSERT_TRUE(img) << c.name << ": " << img.error();
        EXPECT_EQ(img->image.channels, c.channels) << c.name;
        EXPECT_EQ(img->image.bytes_per_sample, c.bps) << c.name;
        EXPECT_EQ(img->image.data.size(), img->image.row_bytes() * img->image.height) << c.name;
    }
    auto rgba_img = decode_native(png_bytes(3, 2, PNG_FORMAT_RGBA, rgba), "a.png");
    ASSERT_TRUE(rgba_img);
    EXPECT_EQ(rgba_img->image.data, Bytes(rgba.begin(), rgba.end()));
    auto g16 = decode_native(png_bytes(3, 2, PNG_FORMAT_LINEAR_Y, grey16), "g.png");
    ASSERT_TRUE(g16);
    // The 16-bit samples were handed to libpng as host-order values, so equal bytes mean the
    // decoder also returns host order.
    EXPECT_EQ(g16->image.data, Bytes(grey16.begin(), grey16.end()));  // host order, as written
}

// Each header alone claims a picture too large: 20000 x 20000 RGBA PNG, 30000 x 30000 JPEG and
// BMP, and 16383 x 16383 WebP. Even at 3 bytes a pixel, each exceeds the 536870912 bytes (512 MiB)
// named in the message. Decoding must refuse from the header, before reading pixel data.
TEST(DecodeNative, SizeLimitCheckedFromTheHeader) {
    // Headers that claim more than 512 MiB of pixels; the data behind them is missing on purpose.
    Bytes png = png_bytes(1, 1, PNG_FORMAT_RGBA, {0, 0, 0, 0});
    // The PNG width and height sit at offsets 16 and 20, inside IHDR, whose data runs from 16 to
    // 28.
    fixtures::put32(png, 16, false, 20000);  // IHDR width, height (CRC fixed below)
    fixtures::put32(png, 20, false, 20000);
    {
        // A PNG chunk's CRC covers its 4-byte type and its data: 17 bytes from offset 12 for
        // IHDR's 13 data bytes. The CRC is stored at 29, so a stale CRC would make the file fail
        // for a different reason.
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
        fixtures::put32(png, 29, false, crc);
    }
    Bytes jpeg = make_jpeg({});
    // Finds the SOF0 marker. After FF C0 come a 2-byte length and a precision byte, then height at
    // +5 and width at +7, each 16-bit big-endian; 0x7530 = 30000. The bound keeps i + 8 inside the
    // buffer.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0x75, jpeg[i + 6] = 0x30;  // height 30000
            jpeg[i + 7] = 0x75, jpeg[i + 8] = 0x30;  // width 30000
            break;
        }
    // Only the 14-byte file header and 40-byte info header: pixel offset 54, info size 40, width
    // and height 30000 each, 1 plane and 24 bits a pixel.
    Bytes bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    bmp[10] = 54;
    bmp[14] = 40;
    fixtures::put32(bmp, 18, true, 30000);
    fixtures::put32(bmp, 22, true, 30000);
    bmp[26] = 1, bmp[28] = 24;
    // A RIFF container of 22 bytes after its 8-byte header ('WEBP' plus a 10-byte VP8X chunk). The
    // chunk's first byte sets the alpha flag, and width and height follow as 24-bit little-endian
    // values one less than the size.
    Bytes webp{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
               0x10, 0, 0, 0, 0xFE, 0x3F, 0, 0xFE, 0x3F, 0};  // alpha, 16383 x 16383
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {{"png", png}, {"jpeg", jpeg}, {"bmp", bmp}, {"webp", webp}};
    for (const auto& c : cases) {
        auto r = decode_native(c.file, std::string("/photos/") + c.name);
        ASSERT_FALSE(r) << c.name;
        // rfind(prefix, 0) == 0 tests that the message starts with the path given and ": ".
        EXPECT_EQ(r.error().rfind(std::string("/photos/") + c.name + ": ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("536870912-byte limit"), std::string::npos) << c.name << ": " << r.error();
    }
}

// Each broken file must fail with a message that starts "/in/bad: " and carries some text after
// it, never an image or an empty reason.
TEST(DecodeNative, CorruptAndTruncatedFiles) {
    Bytes jpeg = make_jpeg({});
    Bytes png = png_bytes(2, 2, PNG_FORMAT_RGB, std::vector<std::uint8_t>(12, 9));
    std::vector<std::uint8_t> rgb(8 * 8 * 3, 100);
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeLosslessRGB(rgb.data(), 8, 8, 24, &out);
    Bytes webp(out, out + n);
    WebPFree(out);
    // Keeps the first n bytes, or the whole file when n is larger.
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); };
    Bytes jpeg_garbage = cut(jpeg, 2);
    // SOI followed by an SOF0 marker whose length field says 3, too short for any frame header.
    jpeg_garbage.insert(jpeg_garbage.end(), {0xFF, 0xC0, 0x00, 0x03, 0x01});
    Bytes png_bad_crc = png;
    // Byte 30 lies inside IHDR's CRC (29..32), so only the checksum is wrong.
    png_bad_crc[30] ^= 0xFF;
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"jpeg header only", cut(jpeg, 120)},
        {"jpeg bad frame", jpeg_garbage},
        {"jpeg SOI only", cut(jpeg, 3)},
        {"png signature only", cut(png, 8)},
        {"png cut in IDAT", cut(png, png.size() - 20)},
        {"png bad IHDR CRC", png_bad_crc},
        {"webp cut", cut(webp, webp.size() / 2)},
        {"tiff header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"bmp header only", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}},
        {"unknown", Bytes{'G', 'I', 'F', '8', '9', 'a'}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        auto r = decode_native(c.file, "/in/bad");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind("/in/bad: ", 0), 0u) << c.name << ": " << r.error();
        EXPECT_GT(r.error().size(), std::string("/in/bad: ").size()) << c.name;
    }
}

// A read failure reports the path, ": " and the system's text for the error, with nothing in
// front.
TEST(LoadPhoto, ReadFailureNamesThePath) {
    auto r = load_photo("/nonexistent/dir/photo.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "/nonexistent/dir/photo.jpg: No such file or directory");
    auto f = read_whole_file("/nonexistent/x");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "/nonexistent/x: No such file or directory");
}

// 300000 bytes so the whole file takes more than one small read, and an empty file must read as an
// empty buffer, not as an error.
TEST(ReadWholeFile, ReadsEveryByte) {
    Bytes big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13);
    std::string p = write_temp("whole.bin", big);
    auto r = read_whole_file(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, big);
    std::string e = write_temp("empty.bin", {});
    auto empty = read_whole_file(e);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    std::remove(p.c_str());
    std::remove(e.c_str());

    // A stated size of 0, as /proc gives, is only a hint: everything there is gets read.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const Bytes cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto proc = read_whole_file("/proc/self/cmdline");
    ASSERT_TRUE(proc);
    EXPECT_FALSE(proc->empty());
    EXPECT_EQ(*proc, cmdline);
}

namespace {

// What make_tiff writes. The defaults give a 5 x 3, 8-bit, uncompressed RGB picture in strips with
// no orientation field.
struct TiffSpec {
    std::uint32_t w = 5, h = 3;
    std::uint16_t spp = 3, bps = 8, photometric = PHOTOMETRIC_RGB;
    bool tiled = false;
    bool separate = false;
    std::uint16_t orientation = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;  // the kind of a 2nd or 4th sample
    const std::vector<std::uint16_t>* samples = nullptr;  // interleaved; sample_at when none
};

// Sample i of the picture, the same for every layout.
std::uint16_t sample_at(std::size_t i, std::uint16_t bps) {
    return bps == 16 ? static_cast<std::uint16_t>(i * 2741 + 17) : static_cast<std::uint16_t>((i * 29 + 5) & 0xFF);
}

// Writes a TIFF with libtiff to a temporary file and returns its bytes, removing the file unless
// KEEP is set in the environment. Returns an empty buffer if reading back fails.
Bytes make_tiff(const TiffSpec& s, const std::string& name, std::vector<std::uint16_t>* colormap = nullptr) {
    std::string path = temp_path(name);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Two or four samples get one extra sample of kind s.extra, except CMYK (separated), whose
    // four samples are all inks.
    if ((s.spp == 4 || s.spp == 2) && s.photometric != PHOTOMETRIC_SEPARATED) {
        std::uint16_t extra = s.extra;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (s.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    if (colormap) {
        std::size_t n = colormap->size() / 3;
        // libtiff takes the colour map as three separate arrays. The vector holds all reds, then
        // all greens, then all blues, so n = size / 3 entries each.
        TIFFSetField(t, TIFFTAG_COLORMAP, colormap->data(), colormap->data() + n, colormap->data() + 2 * n);
    }
    // Only 8 and 16 bits are handled: 1 or 2 bytes a sample.
    std::size_t bytes = s.bps / 8;
    std::size_t row = std::size_t{s.w} * s.spp * bytes;
    std::vector<std::uint8_t> all(row * s.h);
    // Builds the whole picture interleaved first; 16-bit values are copied in host order, the
    // order libtiff expects for samples it is given.
    for (std::size_t i = 0; i < std::size_t{s.w} * s.h * s.spp; ++i) {
        std::uint16_t v = s.samples ? (*s.samples)[i] : sample_at(i, s.bps);
        if (bytes == 2) std::memcpy(&all[2 * i], &v, 2);
        else all[i] = static_cast<std::uint8_t>(v);
    }
    // A separate layout writes one plane a sample, each `per` = 1 sample a pixel.
    const std::uint16_t planes = s.separate ? s.spp : 1, per = s.separate ? 1 : s.spp;
    // Copies one pixel's part of one plane: all its samples when contiguous, or just the sample
    // numbered plane when separate. For 3 samples separate, pixel 4 of plane 2 is at sample 4 * 3
    // + 2 = 14.
    auto copy_pixel = [&](std::uint8_t* to, std::size_t pixel, std::uint16_t plane) {
        std::memcpy(to, &all[(pixel * s.spp + plane) * bytes], per * bytes);
    };
    if (s.tiled) {
        // 16 x 16 tiles: TIFF tile dimensions must be multiples of 16.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(16 * 16 * per * bytes);
        for (std::uint16_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < s.h; ty += 16)
                for (std::uint32_t tx = 0; tx < s.w; tx += 16) {
                    // Clears the tile first so the parts of edge tiles past the picture are zero,
                    // not left over from the previous tile.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t y = ty; y < std::min(s.h, ty + 16); ++y)
                        for (std::uint32_t x = tx; x < std::min(s.w, tx + 16); ++x)
                            copy_pixel(&tile[((y - ty) * 16 + (x - tx)) * per * bytes], std::size_t{y} * s.w + x, plane);
                    // Tiles are addressed by their top-left pixel; z is 0 and the last argument
                    // picks the plane.
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, plane);
                }
    } else if (s.separate) {
        // Two rows a strip when there are more, so that a plane spans several strips.
        const std::uint32_t rows = s.h > 2 ? 2 : s.h;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
        for (std::uint16_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y0 = 0; y0 < s.h; y0 += rows) {
                const std::uint32_t n = std::min(rows, s.h - y0);
                std::vector<std::uint8_t> strip(std::size_t{s.w} * n * bytes);
                for (std::size_t i = 0; i < std::size_t{s.w} * n; ++i) copy_pixel(&strip[i * bytes], y0 * s.w + i, plane);
                // TIFFComputeStrip maps the first row and the plane to the strip number, since
                // separate planes each have their own run of strips.
                TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, plane), strip.data(), static_cast<tmsize_t>(strip.size()));
            }
    } else {
        // Contiguous strips of two rows, written row by row; with the default height of 3 the last
        // strip holds one row.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        for (std::uint32_t y = 0; y < s.h; ++y) TIFFWriteScanline(t, &all[y * row], y, 0);
    }
    // Closing writes the directory, so the bytes are complete only after this call.
    TIFFClose(t);
    auto b = read_whole_file(path);
    if (!getenv("KEEP")) std::remove(path.c_str());
    return b ? *b : Bytes{};
}

}  // namespace

// Every strip, tile, planar, compressed and 16-bit layout must decode to the same values sample_at
// gave. The output is interleaved, whatever the stored layout, with the source's channel count and
// sample width.
TEST(DecodeNative, TiffLayouts) {
    struct Case {
        const char* name;
        TiffSpec spec;
        std::uint8_t channels, bps;
    } cases[] = {
        {"RGB strips", {}, 3, 1},
        {"RGB deflate", {.compression = COMPRESSION_ADOBE_DEFLATE}, 3, 1},
        {"RGBA", {.spp = 4}, 4, 1},
        {"grey 16-bit", {.spp = 1, .bps = 16, .photometric = PHOTOMETRIC_MINISBLACK}, 1, 2},
        {"grey 8-bit", {.spp = 1, .photometric = PHOTOMETRIC_MINISBLACK}, 1, 1},
        {"tiled RGB", {.w = 20, .h = 18, .tiled = true}, 3, 1},
        {"tiled grey 16-bit", {.w = 20, .h = 18, .spp = 1, .bps = 16, .photometric = PHOTOMETRIC_MINISBLACK, .tiled = true}, 1, 2},
        {"planar RGB", {.separate = true}, 3, 1},
        {"planar RGB 16-bit", {.w = 5, .h = 5, .bps = 16, .separate = true}, 3, 2},
        {"planar grey and alpha in tiles", {.w = 20, .h = 18, .spp = 2, .photometric = PHOTOMETRIC_MINISBLACK, .tiled = true, .separate = true}, 2, 1},
        {"RGB 16-bit", {.bps = 16}, 3, 2},
    };
    for (const auto& c : cases) {
        Bytes file = make_tiff(c.spec, std::string("layout-") + c.name + ".tif");
        auto img = decode_native(file, c.name);
        ASSERT_TRUE(img) << c.name << ": " << img.error();
        EXPECT_EQ(img->image.width, c.spec.w) << c.name;
        EXPECT_EQ(img->image.height, c.spec.h) << c.name;
        EXPECT_EQ(img->image.channels, c.channels) << c.name;
        EXPECT_EQ(img->image.bytes_per_sample, c.bps) << c.name;
        std::size_t n = std::size_t{c.spec.w} * c.spec.h;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t k = 0; k < c.spec.spp; ++k) {
                std::uint16_t want = sample_at(p * c.spec.spp + k, c.spec.bps);
                std::uint16_t got;
                // 16-bit samples are read in host order, the order the decoder returns them in.
                if (c.bps == 2) std::memcpy(&got, &img->image.data[2 * (p * c.channels + k)], 2);
                else got = img->image.data[p * c.channels + k];
                ASSERT_EQ(got, want) << c.name << " pixel " << p << " sample " << k;
            }
    }
}

// load_photo drops alpha. Associated alpha is undone and rounded: pixel 2 of premultiplied8 (40,
// 96, 10, alpha 96) becomes 40 * 255 / 96 = 106.25 -> 106, 255, and 10 * 255 / 96 = 26.6 -> 27.
// Alpha 0 gives black. At 16 bits, 51300 / 257 = 199.6 -> 200.
TEST(LoadPhoto, TiffAlphaIsDroppedLeavingTheStoredColour) {
    // 4 x 2 pixels R, G, B, A. Associated alpha stores the colour multiplied by alpha, and the photo
    // is that colour divided out again; straight alpha keeps its colour, also behind alpha 0.
    const std::vector<std::uint16_t> premultiplied8{200, 100, 50, 255, 0,  0,  0,  0,   40, 96, 10, 96,  100, 17, 160, 160,
                                                    50,  120, 3,  128, 1,  0,  1,  1,   150, 199, 0, 200, 10,  20, 30,  255};
    const Bytes unpremultiplied8{200, 100, 50, 0, 0, 0, 106, 255, 27, 159, 27, 255,
                                 100, 239, 6,  255, 0, 255, 191, 254, 0, 10, 20, 30};
    const std::vector<std::uint16_t> straight8{200, 100, 50, 255, 77, 88, 99, 0,   40, 96, 10, 96,  100, 17, 160, 160,
                                               250, 120, 3,  128, 1,  0,  1,  1,   150, 199, 0, 200, 10,  20, 30,  255};
    const Bytes straight8_rgb{200, 100, 50, 77, 88, 99, 40, 96, 10, 100, 17, 160,
                              250, 120, 3, 1, 0, 1, 150, 199, 0, 10, 20, 30};
    // 16-bit samples whose two bytes differ; 8 bits out are the nearest of v / 257.
    const std::vector<std::uint16_t> premultiplied16{
        51300, 25800, 12900, 65535, 0,   0, 0,   0,   10000, 24000, 2600, 24672, 25000, 4100, 40000, 40000,
        12345, 30000, 700,   32000, 300, 0, 257, 300, 38000, 50000, 1,    51000, 2600,  5200, 7800,  65535};
    const Bytes unpremultiplied16{200, 100, 50, 0, 0, 0, 103, 248, 27, 159, 26, 255,
                                  98,  239, 6,  255, 0, 218, 190, 250, 0, 10, 20, 30};
    const std::vector<std::uint16_t> straight16{
        51300, 25800, 12900, 65535, 19800, 22600, 25500, 0,     10000, 24000, 2600, 24672, 25000, 4100, 40000, 40000,
        64000, 30000, 700,   32000, 300,   0,     257,   300,   38000, 50000, 1,    51000, 2600,  5200, 7800,  65535};
    const Bytes straight16_rgb{200, 100, 50, 77, 88, 99, 39, 93, 10, 97, 16, 156,
                               249, 117, 3, 1, 0, 1, 148, 195, 0, 10, 20, 30};
    // Grey and alpha: the red and alpha samples above.
    auto grey_of = [](const std::vector<std::uint16_t>& rgba) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 3]});
        return out;
    };
    // A grey result is expected as three equal bytes a pixel.
    auto grey_rgb = [](const Bytes& rgb) {
        Bytes out;
        for (std::size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i], rgb[i]});
        return out;
    };
    const std::vector<std::uint16_t> grey_premultiplied = grey_of(premultiplied8), grey_straight = grey_of(straight8);

    struct Kind {
        const char* name;
        std::uint16_t spp, bps, photometric, extra;
        const std::vector<std::uint16_t>* samples;
        Bytes want;
    } kinds[] = {
        {"associated 8-bit", 4, 8, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, &premultiplied8, unpremultiplied8},
        {"unassociated 8-bit", 4, 8, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, &straight8, straight8_rgb},
        {"associated 16-bit", 4, 16, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, &premultiplied16, unpremultiplied16},
        {"unassociated 16-bit", 4, 16, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, &straight16, straight16_rgb},
        {"grey associated", 2, 8, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA, &grey_premultiplied, grey_rgb(unpremultiplied8)},
        {"grey unassociated", 2, 8, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, &grey_straight, grey_rgb(straight8_rgb)},
    };
    struct Layout {
        const char* name;
        bool tiled, separate;
    } layouts[] = {{"chunky strips", false, false}, {"chunky tiles", true, false},
                   {"planar strips", false, true}, {"planar tiles", true, true}};
    // Every alpha kind in every layout, so the division and the dropping of alpha do not depend on
    // how the samples are stored.
    for (const auto& k : kinds)
        for (const auto& l : layouts) {
            const std::string name = std::string(k.name) + ", " + l.name;
            TiffSpec spec{.w = 4, .h = 2, .spp = k.spp, .bps = k.bps, .photometric = k.photometric,
                          .tiled = l.tiled, .separate = l.separate, .extra = k.extra, .samples = k.samples};
            // make_tiff removes its own file, so its bytes are written again under a path
            // load_photo can open.
            const std::string path = write_temp("alpha.tif", make_tiff(spec, "alpha-" + name + ".tif"));
            auto photo = load_photo(path);
            std::remove(path.c_str());
            ASSERT_TRUE(photo) << name << ": " << photo.error();
            EXPECT_EQ(photo->pixels, k.want) << name;
        }
}

// Lab TIFFs in three encodings must all convert to the same sRGB. The 8-bit expectations may
// differ by one from the 16-bit ones because L* is coarser there.
TEST(LoadPhoto, LabTiffBecomesSrgbFromD50) {
    // Lab samples of 8 and 16 bits against the exact conversion (CIE Lab relative to D50, Bradford to
    // sRGB) of the values as stored: 8-bit CIELab keeps L* in 0..255 and a*, b* signed, ICC Lab a* and b*
    // offset by 128, 16-bit CIELab L* in 0..65535 and a*, b* in 1/256.
    struct Colour {
        double l, a, b;
        std::array<std::uint8_t, 3> rgb8, rgb16;  // the 8-bit L* is coarser, so some differ by one
    } colours[] = {
        {100, 0, 0, {255, 255, 255}, {255, 255, 255}}, {0, 0, 0, {0, 0, 0}, {0, 0, 0}},
        {50, 0, 0, {119, 119, 119}, {119, 119, 119}},   {60, 40, 30, {217, 114, 94}, {217, 114, 94}},
        {70, -35, 25, {112, 188, 124}, {112, 188, 123}}, {40, 20, -50, {85, 85, 177}, {85, 85, 177}},
        {85, 5, 60, {246, 207, 94}, {246, 207, 94}},     {25, -5, -15, {38, 62, 82}, {38, 62, 82}},
    };
    // L* from 0..100 scaled to 0..255; 60 gives 153.
    auto l8 = [](double l) { return static_cast<std::uint16_t>(std::lround(l * 255 / 100)); };
    // a* and b* as signed bytes in two's complement: -35 is stored as 221.
    auto ab8 = [](double v) { return static_cast<std::uint16_t>(static_cast<std::uint8_t>(static_cast<std::int8_t>(v))); };
    // L* from 0..100 scaled to 0..65535; 50 gives 32768 (32767.5 rounded away from zero).
    auto l16 = [](double l) { return static_cast<std::uint16_t>(std::lround(l * 65535 / 100)); };
    // a* and b* in 1/256 steps as signed 16-bit values: -35 is -8960, stored as 56576.
    auto ab16 = [](double v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 256)); };
    std::vector<std::uint16_t> cie8, icc8, cie16, cie8_alpha;
    for (const auto& c : colours) {
        cie8.insert(cie8.end(), {l8(c.l), ab8(c.a), ab8(c.b)});
        // ICC Lab offsets a* and b* by 128 instead: -35 becomes 93.
        icc8.insert(icc8.end(), {l8(c.l), static_cast<std::uint16_t>(c.a + 128), static_cast<std::uint16_t>(c.b + 128)});
        cie16.insert(cie16.end(), {l16(c.l), ab16(c.a), ab16(c.b)});
        // A fourth sample of 128 of the default unassociated kind; it must be dropped and leave
        // the colour as it is.
        cie8_alpha.insert(cie8_alpha.end(), {l8(c.l), ab8(c.a), ab8(c.b), std::uint16_t{128}});
    }
    struct Case {
        const char* name;
        TiffSpec spec;
    } cases[] = {
        {"CIELab 8-bit", {.w = 8, .h = 1, .bps = 8, .photometric = PHOTOMETRIC_CIELAB, .samples = &cie8}},
        {"ICC Lab 8-bit", {.w = 8, .h = 1, .bps = 8, .photometric = PHOTOMETRIC_ICCLAB, .samples = &icc8}},
        {"CIELab 16-bit", {.w = 8, .h = 1, .bps = 16, .photometric = PHOTOMETRIC_CIELAB, .samples = &cie16}},
        {"CIELab 8-bit planar", {.w = 8, .h = 1, .bps = 8, .photometric = PHOTOMETRIC_CIELAB, .separate = true, .samples = &cie8}},
        {"CIELab 8-bit with alpha", {.w = 8, .h = 1, .spp = 4, .bps = 8, .photometric = PHOTOMETRIC_CIELAB, .samples = &cie8_alpha}},
    };
    for (const auto& c : cases) {
        const std::string path = write_temp("lab.tif", make_tiff(c.spec, std::string("lab-") + c.name + ".tif"));
        auto photo = load_photo(path);
        std::remove(path.c_str());
        ASSERT_TRUE(photo) << c.name << ": " << photo.error();
        Bytes want;
        for (const auto& colour : colours) {
            const auto& rgb = c.spec.bps == 16 ? colour.rgb16 : colour.rgb8;
            want.insert(want.end(), rgb.begin(), rgb.end());
        }
        EXPECT_EQ(photo->pixels, want) << c.name;
    }
    // Lab encodings not read here are refused with a text that says so, never shown with a cast.
    std::vector<std::uint16_t> itu(8 * 3, 128);
    // ITU Lab (photometric 10) must be refused with a message naming the encoding, the sample
    // width and the samples a pixel, not decoded as something else.
    auto r = decode_native(make_tiff({.w = 8, .h = 1, .photometric = PHOTOMETRIC_ITULAB, .samples = &itu}, "itulab.tif"), "/in/itu.tif");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("/in/itu.tif: Lab TIFF not readable", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("(photometric 10, 8-bit samples, 3 samples a pixel)"), std::string::npos) << r.error();
}

// Palette and min-is-white TIFFs must come out as 3-channel RGB. The map's red entries are i * 257
// (index i at full 16-bit scale), green is 0 and blue is (255 - i) * 257, so index i decodes to
// (i, 0, 255 - i).
TEST(DecodeNative, TiffPaletteAndMinIsWhiteThroughRgba) {
    std::vector<std::uint16_t> cmap(3 * 256, 0);
    for (int i = 0; i < 256; ++i) {
        cmap[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 257);           // red
        cmap[static_cast<std::size_t>(512 + i)] = static_cast<std::uint16_t>((255 - i) * 257);  // blue
    }
    TiffSpec pal{.spp = 1, .photometric = PHOTOMETRIC_PALETTE};
    auto p = decode_native(make_tiff(pal, "pal.tif", &cmap), "pal.tif");
    // The palette's colours as RGB: 3 bytes a pixel, no alpha the file does not have.
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->image.channels, 3);
    // The default picture is 5 x 3, so 15 pixels.
    for (std::size_t i = 0; i < 15; ++i) {
        auto index = static_cast<std::uint8_t>(sample_at(i, 8));
        ASSERT_EQ(p->image.data[3 * i], index);
        ASSERT_EQ(p->image.data[3 * i + 1], 0);
        ASSERT_EQ(p->image.data[3 * i + 2], 255 - index);
    }
    // Tiled, with tiles cut at the right and bottom edges.
    TiffSpec pal_tiled{.w = 20, .h = 18, .spp = 1, .photometric = PHOTOMETRIC_PALETTE, .tiled = true};
    auto pt = decode_native(make_tiff(pal_tiled, "pal-tiled.tif", &cmap), "pal-tiled.tif");
    ASSERT_TRUE(pt) << pt.error();
    ASSERT_EQ(pt->image.channels, 3);
    for (std::size_t i = 0; i < 20 * 18; ++i) {
        auto index = static_cast<std::uint8_t>(sample_at(i, 8));
        ASSERT_EQ(pt->image.data[3 * i], index) << i;
        ASSERT_EQ(pt->image.data[3 * i + 2], 255 - index) << i;
    }
    // In min-is-white, 0 is white, so each 8-bit sample v must give 255 - v.
    TiffSpec white{.spp = 1, .photometric = PHOTOMETRIC_MINISWHITE};
    auto w = decode_native(make_tiff(white, "white.tif"), "white.tif");
    ASSERT_TRUE(w) << w.error();
    for (std::size_t i = 0; i < 15; ++i) ASSERT_EQ(w->image.data[3 * i], 255 - sample_at(i, 8));

    // Half a TIFF must fail with the path in front, not return partial pixels.
    Bytes cut = make_tiff({}, "cut.tif");
    cut.resize(cut.size() / 2);
    auto bad = decode_native(cut, "/x/cut.tif");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("/x/cut.tif: ", 0), 0u) << bad.error();
}

// A TIFF's own orientation field also turns the picture: 6 x 2 with orientation 6 gives 2 x 6. A
// TIFF yields no EXIF block and is not flagged as JPEG.
TEST(LoadPhoto, TiffOrientationTagTurnsTheStoredPixels) {
    Bytes file = make_tiff({.w = 6, .h = 2, .orientation = 6}, "orient.tif");
    std::string path = write_temp("orient6.tif", file);
    auto photo = load_photo(path);
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->width, 2u);
    EXPECT_EQ(photo->height, 6u);
    EXPECT_EQ(photo->exif, std::nullopt);
    EXPECT_FALSE(photo->is_jpeg);
    // Stored (0,0) lands at the top right.
    EXPECT_EQ(photo->pixels[(0 * 2 + 1) * 3], sample_at(0, 8));
    std::remove(path.c_str());
}

// For each photometric kind and orientation 1..8, a tiled TIFF must give the same pixels as the
// same picture in strips, and both must equal the upright strip result turned by
// apply_orientation. So a tile path that turned twice, or not at all, would differ.
TEST(LoadPhoto, TiledTiffTurnsOnceLikeItsStripVersion) {
    // 37 x 21 in 16 x 16 tiles: cut tiles on the right and at the bottom, and no square to hide a swap.
    std::vector<std::uint16_t> cmap(3 * 256);
    // Map entries i * 977 wrap mod 65536, giving varied colours so misplaced pixels show.
    for (std::size_t i = 0; i < cmap.size(); ++i) cmap[i] = static_cast<std::uint16_t>(i * 977);
    struct Layout {
        const char* name;
        TiffSpec spec;
    } layouts[] = {
        {"palette", {.spp = 1, .photometric = PHOTOMETRIC_PALETTE}},
        {"min-is-white", {.spp = 1, .photometric = PHOTOMETRIC_MINISWHITE}},
        {"CMYK 8-bit", {.spp = 4, .photometric = PHOTOMETRIC_SEPARATED}},
        {"CMYK 16-bit", {.spp = 4, .bps = 16, .photometric = PHOTOMETRIC_SEPARATED}},
        {"RGB", {}},
    };
    for (const auto& l : layouts) {
        std::optional<Image> upright;  // the strip version at orientation 1
        // Starts at 1 so upright is set before any later orientation uses it.
        for (std::uint16_t o = 1; o <= 8; ++o) {
            TiffSpec strips = l.spec;
            strips.w = 37, strips.h = 21, strips.orientation = o;
            TiffSpec tiles = strips;
            tiles.tiled = true;
            auto* map = l.spec.photometric == PHOTOMETRIC_PALETTE ? &cmap : nullptr;
            const std::string sp = write_temp("turn-strips.tif", make_tiff(strips, "s.tif", map));
            const std::string tp = write_temp("turn-tiles.tif", make_tiff(tiles, "t.tif", map));
            auto s = load_photo(sp), t = load_photo(tp);
            std::remove(sp.c_str());
            std::remove(tp.c_str());
            ASSERT_TRUE(s) << l.name << " " << o << ": " << s.error();
            ASSERT_TRUE(t) << l.name << " " << o << ": " << t.error();
            EXPECT_EQ(t->width, s->width) << l.name << " orientation " << o;
            EXPECT_EQ(t->height, s->height) << l.name << " orientation " << o;
            ASSERT_EQ(t->pixels, s->pixels) << l.name << " orientation " << o;

            // Wraps the photo's 8-bit RGB pixels as a 3-channel, 1-byte Image so apply_orientation
            // can turn them.
            Image got{s->width, s->height, 3, 1, s->pixels};
            if (o == 1) upright = got;
            Image want = apply_orientation(*upright, o);
            EXPECT_EQ(got.width, want.width) << l.name << " orientation " << o;
            ASSERT_EQ(got.data, want.data) << l.name << " orientation " << o;
        }
    }
}

// CMYK TIFFs of 8 and 16 bits, compressed or tiled, must match ImageMagick's reading of the same
// file to within 1 per byte.
TEST(DecodeNative, CmykTiffAgreesWithImageMagick) {
    // Inks of 8 and 16 bits, in strips and tiles, converted by the formula ImageMagick uses.
    struct Case {
        const char* name;
        TiffSpec spec;
    } cases[] = {
        {"8-bit strips", {.w = 40, .h = 9, .spp = 4, .photometric = PHOTOMETRIC_SEPARATED}},
        {"16-bit strips", {.w = 40, .h = 9, .spp = 4, .bps = 16, .photometric = PHOTOMETRIC_SEPARATED}},
        {"16-bit deflate", {.w = 40, .h = 9, .spp = 4, .bps = 16, .photometric = PHOTOMETRIC_SEPARATED,
                            .compression = COMPRESSION_ADOBE_DEFLATE}},
        {"16-bit tiles", {.w = 40, .h = 19, .spp = 4, .bps = 16, .photometric = PHOTOMETRIC_SEPARATED, .tiled = true}},
    };
    for (const auto& c : cases) {
        const std::string path = write_temp("cmyk.tif", make_tiff(c.spec, "cmyk-made.tif"));
        auto photo = load_photo(path);
        const Bytes want = imagemagick_rgb(path);
        std::remove(path.c_str());
        ASSERT_TRUE(photo) << c.name << ": " << photo.error();
        ASSERT_EQ(photo->pixels.size(), want.size()) << c.name;
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_LE(std::abs(photo->pixels[i] - want[i]), 1) << c.name << " byte " << i;
    }
    // Inks in separate planes at 16 bits are read by neither: the text names the layout.
    TiffSpec planar{.spp = 4, .bps = 16, .photometric = PHOTOMETRIC_SEPARATED, .separate = true};
    auto r = decode_native(make_tiff(planar, "cmyk-planar.tif"), "/in/planar.tif");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(photometric 5, 16-bit samples, 4 samples a pixel)"), std::string::npos) << r.error();
}

// load_photo's reduction to 8-bit RGB. Alpha is dropped without changing the colour, grey is
// repeated into three channels, and 16-bit is rounded from v / 257: 128 gives 0.498 -> 0, 129
// gives 0.502 -> 1, 32896 gives exactly 128 and 383 gives 1.49 -> 1. A palette index is replaced
// by its colour.
TEST(LoadPhoto, ConvertsEveryPixelTypeToRgb8) {
    std::vector<std::uint8_t> rgba{10, 20, 30, 1, 40, 50, 60, 128};
    std::vector<std::uint8_t> grey{7, 200};
    std::vector<std::uint8_t> rgb16(2 * 3 * 2);
    std::uint16_t values[] = {0, 128, 129, 65535, 32896, 383};
    // LINEAR_RGB takes host-order 16-bit values, so they are copied in as they lie in memory.
    for (int i = 0; i < 6; ++i) std::memcpy(&rgb16[static_cast<std::size_t>(2 * i)], &values[i], 2);
    // Entry 0 is red and entry 1 blue, so indices 1, 0 give blue then red.
    std::vector<std::uint8_t> cmap{255, 0, 0, 0, 0, 255};
    std::vector<std::uint8_t> indices{1, 0};
    std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6};
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), 2, 1, 8, &out);
    Bytes webp(out, out + n);
    WebPFree(out);
    struct Case {
        const char* name;
        Bytes file;
        Bytes want;
    } cases[] = {
        {"RGBA PNG drops alpha", png_bytes(2, 1, PNG_FORMAT_RGBA, rgba), {10, 20, 30, 40, 50, 60}},
        {"grey PNG expands", png_bytes(2, 1, PNG_FORMAT_GRAY, grey), {7, 7, 7, 200, 200, 200}},
        // round(v / 257)
        {"16-bit PNG rounds to 8", png_bytes(2, 1, PNG_FORMAT_LINEAR_RGB, rgb16), {0, 0, 1, 255, 128, 1}},
        {"palette PNG", png_bytes(2, 1, PNG_FORMAT_RGB_COLORMAP, indices, &cmap), {0, 0, 255, 255, 0, 0}},
        {"RGBA WebP drops alpha", webp, {10, 20, 30, 40, 50, 60}},
        {"RGB PNG as stored", png_bytes(2, 1, PNG_FORMAT_RGB, rgb), {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        std::string path = write_temp("convert.img", c.file);
        auto photo = load_photo(path);
        ASSERT_TRUE(photo) << c.name << ": " << photo.error();
        EXPECT_EQ(photo->width, 2u) << c.name;
        EXPECT_EQ(photo->height, 1u) << c.name;
        EXPECT_EQ(photo->pixels, c.want) << c.name;
        EXPECT_EQ(photo->exif, std::nullopt) << c.name;
        std::remove(path.c_str());
    }
}

namespace {

// What make_bmp writes. The defaults are a 3 x 2, 24-bit BMP with a 40-byte info header and no
// compression, masks or palette.
struct BmpSpec {
    std::uint32_t header = 40;
    std::int32_t w = 3, h = 2;
    std::uint16_t bpp = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks = {};  // after a 40-byte header, or inside a larger one
    std::vector<std::uint8_t> palette = {};  // B G R (x) entries as stored
    std::uint32_t colors_used = 0;
    Bytes pixels = {};  // as stored
    bool offset_at_palette = false;  // the pixel offset names the palette's start instead of the pixels'
};

// Assembles a BMP: the 14-byte file header, a zeroed info header of the given size, masks, palette
// and pixels, then the pixel offset at 10 and the file size at 2. A 12-byte core header stores
// 16-bit width and height; larger headers store 32-bit values with compression at 30 and colours
// used at 46.
Bytes make_bmp(const BmpSpec& s) {
    Bytes b(14 + s.header, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 14, true, s.header);
    if (s.header == 12) {
        put16(b, 18, true, static_cast<std::uint16_t>(s.w));
        put16(b, 20, true, static_cast<std::uint16_t>(s.h));
        put16(b, 22, true, 1);
        put16(b, 24, true, s.bpp);
    } else {
        put32(b, 18, true, static_cast<std::uint32_t>(s.w));
        put32(b, 22, true, static_cast<std::uint32_t>(s.h));
        put16(b, 26, true, 1);
        put16(b, 28, true, s.bpp);
        put32(b, 30, true, s.compression);
        put32(b, 46, true, s.colors_used);
        // Headers of 52 bytes or more have room for the masks themselves, at 54 onwards.
        if (s.header >= 52)
            for (std::size_t i = 0; i < s.masks.size(); ++i) put32(b, 54 + 4 * i, true, s.masks[i]);
    }
    // With a smaller header the masks follow it, where bit-field BMPs with a 40-byte header keep
    // them.
    if (s.header < 52)
        for (auto m : s.masks) {
            auto v = u32v(true, m);
            b.insert(b.end(), v.begin(), v.end());
        }
    b.insert(b.end(), s.palette.begin(), s.palette.end());
    // Normally the pixels start right after the palette. offset_at_palette points at the palette
    // instead, so the decoder must find the pixels after it.
    put32(b, 10, true, static_cast<std::uint32_t>(s.offset_at_palette ? b.size() - s.palette.size() : b.size()));
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    put32(b, 2, true, static_cast<std::uint32_t>(b.size()));
    return b;
}

}  // namespace

// Hand-built BMPs of each depth, header and compression, checked against RGB traced by hand, top
// row first. 24-bit rows of 9 bytes are padded to 12. Bottom-up storage puts the second stored row
// on top, and BGR 11, 12, 13 reads as RGB 13, 12, 11.
TEST(DecodeNative, BmpVariants) {
    // Palette: 0 black, 1 red, 2 green, 3 blue (B G R x).
    std::vector<std::uint8_t> pal4{0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    struct Case {
        const char* name;
        BmpSpec spec;
        Bytes want;  // RGB, top row first
    } cases[] = {
        {"24-bit bottom-up, padded rows",
         {.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}},
         {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {"24-bit top-down",
         {.h = -2, .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}},
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17}},
        {"core header 24-bit", {.header = 12, .w = 1, .h = 1, .pixels = {10, 20, 30, 0}}, {30, 20, 10}},
        {"1-bit", {.w = 10, .h = 1, .bpp = 1, .palette = {0, 0, 0, 0, 255, 255, 255, 0}, .pixels = {0b10100000, 0b01000000, 0, 0}},
         {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        {"4-bit", {.w = 3, .h = 1, .bpp = 4, .palette = pal4, .pixels = {0x12, 0x30, 0, 0}}, {255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"8-bit, colours used, index past the palette is black",
         {.w = 3, .h = 1, .bpp = 8, .palette = std::vector<std::uint8_t>(pal4.begin(), pal4.begin() + 8), .colors_used = 2, .pixels = {1, 0, 3, 0}},
         {255, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"8-bit, pixel offset at the palette's start: the pixels follow the palette",
         {.w = 3, .h = 1, .bpp = 8, .palette = std::vector<std::uint8_t>(pal4.begin(), pal4.begin() + 12), .colors_used = 3, .pixels = {2, 0, 1, 0},
          .offset_at_palette = true},
         {0, 255, 0, 0, 0, 0, 255, 0, 0}},
        {"4-bit RLE, pixel offset at the palette's start", {.w = 2, .h = 1, .bpp = 4, .compression = 2, .palette = pal4, .colors_used = 4, .pixels = {2, 0x31, 0, 1},
          .offset_at_palette = true},
         {0, 0, 255, 255, 0, 0}},
        {"16-bit 555", {.w = 2, .h = 1, .bpp = 16, .pixels = {0x00, 0x7C, 0x1F, 0x00}}, {255, 0, 0, 0, 0, 255}},
        {"16-bit 565 bit fields", {.w = 2, .h = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .pixels = {0xE0, 0x07, 0x10, 0x84}},
         {0, 255, 0, 132, 130, 132}},
        {"32-bit BGRX", {.w = 1, .h = 1, .bpp = 32, .pixels = {10, 20, 30, 99}}, {30, 20, 10}},
        {"32-bit V4 header bit fields", {.header = 108, .w = 1, .h = 1, .bpp = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, .pixels = {10, 20, 30, 40}},
         {10, 20, 30}},
        // RLE8: run of 2 x index 1, absolute run of 3 (1,2,3 + pad), end of line; delta (1,0), one 2, end of bitmap.
        {"RLE8", {.w = 5, .h = 2, .bpp = 8, .compression = 1, .palette = pal4, .pixels = {2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 1, 2, 0, 1}},
         {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
        // RLE4: run of 5 alternating 1,2; end of line; absolute run of 3 nibbles (3,1,2 + pad); end of bitmap.
        {"RLE4 top row from the second line", {.w = 5, .h = 2, .bpp = 4, .compression = 2, .palette = pal4, .pixels = {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1}},
         {0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0}},
    };
    for (const auto& c : cases) {
        auto img = decode_native(make_bmp(c.spec), c.name);
        ASSERT_TRUE(img) << c.name << ": " << img.error();
        EXPECT_EQ(img->image.channels, 3) << c.name;
        EXPECT_EQ(img->image.data, c.want) << c.name;
    }
}

// Each damaged BMP must fail with the path in front: data too short, an unsupported depth, RLE8 on
// a 4-bit image, RLE with no end code, embedded JPEG (compression 4), zero width, and a palette
// cut off.
TEST(DecodeNative, BmpDamage) {
    struct Case {
        const char* name;
        BmpSpec spec;
    } cases[] = {
        {"pixel data cut", {.pixels = {1, 2, 3}}},
        {"bit depth 5", {.bpp = 5, .pixels = Bytes(16)}},
        {"RLE8 on a 4-bit image", {.bpp = 4, .compression = 1, .palette = Bytes(64), .pixels = {0, 1}}},
        {"RLE cut before its end", {.w = 5, .h = 2, .bpp = 8, .compression = 1, .palette = Bytes(16), .pixels = {2, 1, 0, 3, 1}}},
        {"JPEG inside", {.compression = 4, .pixels = Bytes(24)}},
        {"zero width", {.w = 0, .pixels = Bytes(8)}},
        {"palette missing", {.w = 1, .h = 1, .bpp = 8, .pixels = {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        Bytes file = make_bmp(c.spec);
        // make_bmp always appends palette and pixels, so the file is cut back to its headers
        // afterwards.
        if (std::string(c.name) == "palette missing") file.resize(14 + 40);  // header ends the file
        auto r = decode_native(file, "/b.bmp");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind("/b.bmp: ", 0), 0u) << c.name;
    }
}

// Committed files made by ImageMagick (see data/README); ImageMagick reads them back for comparison.
TEST(DecodeNative, AgreesWithImageMagickOnCommittedFiles) {
    // The RLE8 BMP must match ImageMagick exactly. The CMYK JPEG may differ by 3, since two JPEG
    // decoders and CMYK conversions can round differently.
    struct Case {
        const char* file;
        int tolerance;
    } cases[] = {{"decode_rle8.bmp", 0}, {"decode_cmyk.jpg", 3}};
    for (const auto& c : cases) {
        std::string path = std::string(QUILLORY_TEST_DATA) + "/" + c.file;
        auto photo = load_photo(path);
        ASSERT_TRUE(photo) << photo.error();
        Bytes want = imagemagick_rgb(path);
        ASSERT_EQ(photo->pixels.size(), want.size()) << c.file;
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_LE(std::abs(photo->pixels[i] - want[i]), c.tolerance) << c.file << " byte " << i;
    }
}

// Adobe CMYK and YCCK JPEGs store inks inverted, 255 meaning none, and must still decode to the
// colours the inks make, with or without Adobe's APP14 marker.
TEST(DecodeNative, AdobeCmykAndYcckJpegs) {
    // Inks stored inverted, as Adobe writes them: 255 means no ink.
    struct Ink {
        std::uint8_t c, m, y, k;
        std::array<int, 3> rgb;
    } inks[] = {{255, 0, 0, 255, {255, 0, 0}},        // magenta and yellow: red
                {255, 255, 255, 255, {255, 255, 255}},  // no ink
                {255, 255, 255, 0, {0, 0, 0}},          // full black
                {255, 0, 255, 128, {128, 0, 128}}};      // magenta, half black
    // A 32-pixel-wide, 4-channel picture of 8 rows, in four bands of 8 columns each.
    std::vector<std::uint8_t> pixels(4 * 32 * 8);
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        // at / 4 is the pixel number, % 32 its column and / 8 its band, so columns 0..7 get ink 0,
        // 8..15 ink 1, and so on.
        const Ink& ink = inks[at / 4 % 32 / 8];
        pixels[at] = ink.c, pixels[at + 1] = ink.m, pixels[at + 2] = ink.y, pixels[at + 3] = ink.k;
    }
    // Without Adobe's marker (here a JFIF file, as some writers make them) the inks are read the same
    // way: a plain reading would show a nearly black negative.
    struct Variant {
        const char* name;
        J_COLOR_SPACE stored;
        bool jfif_without_adobe;
    } variants[] = {{"CMYK", JCS_CMYK, false}, {"YCCK", JCS_YCCK, false}, {"CMYK, JFIF without Adobe", JCS_CMYK, true}};
    for (const auto& v : variants) {
        JpegSpec spec;
        spec.width = 4 * 8;
        spec.components = 4;
        spec.stored = v.stored;
        spec.jfif = v.jfif_without_adobe;  // libjpeg leaves it out for these colour spaces
        spec.quality = 100;
        Bytes file = make_jpeg(spec, &pixels);
        if (v.jfif_without_adobe) {
            // Drop the APP14 segment libjpeg wrote after SOI and APP0.
            std::size_t at = 2;
            // Walks the segments after SOI. Each is a 2-byte marker and a big-endian length that
            // counts its own 2 bytes, so the next starts at 2 + length further on. The walk stops
            // at APP14 (FF EE).
            while (at + 4 <= file.size() && !(file[at] == 0xFF && file[at + 1] == 0xEE))
                at += 2 + static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
            ASSERT_LT(at + 4, file.size()) << v.name;
            // Removes the whole APP14 segment, marker included, leaving a JFIF file with no Adobe
            // marker.
            file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 2 + (file[at + 2] << 8 | file[at + 3])));
            ASSERT_EQ(file[2], 0xFF);
            ASSERT_EQ(file[3], 0xE0) << v.name << ": the JFIF segment leads";
        }

        auto img = decode_native(file, "cmyk.jpg");
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->image.channels, 3);
        for (int i = 0; i < 4; ++i)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(img->image.data[static_cast<std::size_t>((3 * 8 * 4 + i * 8 + 4) * 3 + ch)], inks[i].rgb[static_cast<std::size_t>(ch)], 4)
                    << v.name << " ink " << i << " channel " << ch;
    }
}

// A PNG with an eXIf chunk: load_photo must read its date and apply orientation 6 (3 x 2 becomes 2
// x 3), but must not keep the block, since exif is only returned for JPEGs here.
TEST(LoadPhoto, PngWithExifHasNoRawBlockButItsDateAndOrientation) {
    // A 3 x 2 PNG with an eXIf chunk (Orientation 6, a date) inserted before IEND.
    std::vector<std::uint8_t> rgb(3 * 2 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 11);
    Bytes png = png_bytes(3, 2, PNG_FORMAT_RGB, rgb);
    ExifSpec s;
    s.little = false;
    s.ifd0 = {short1(false, 274, 6)};
    s.exif = std::vector<Field>{ascii(36867, "2020:02:29 23:59:58")};
    Bytes block = build_exif(s);
    // A PNG chunk is a big-endian data length, a 4-byte type and the data, then a CRC of type and
    // data.
    Bytes chunk(8);
    put32(chunk, 0, false, static_cast<std::uint32_t>(block.size()));
    chunk[4] = 'e', chunk[5] = 'X', chunk[6] = 'I', chunk[7] = 'f';
    chunk.insert(chunk.end(), block.begin(), block.end());
    Bytes crc(4);
    put32(crc, 0, false, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    chunk.insert(chunk.end(), crc.begin(), crc.end());
    // IEND is the last 12 bytes (zero length, type, CRC), so the chunk is inserted just before it.
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    std::string path = write_temp("exif.png", png);
    // pngcheck must accept the built file, so a failure below lies with the loader, not the
    // fixture.
    ASSERT_NE(run("pngcheck '" + path + "'").find("OK"), std::string::npos);

    auto photo = load_photo(path);
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->exif, std::nullopt);
    EXPECT_EQ(photo->date_taken, "2020-02-29 23:59:58");
    EXPECT_EQ(photo->width, 2u);
    EXPECT_EQ(photo->height, 3u);
    std::remove(path.c_str());
}

// Loads 24 JPEGs on 6 threads; thread t takes photos t, t + 6, t + 12 and t + 18. Each photo has
// its own orientation, byte order, width and date, so results crossing between threads would show.
TEST(LoadPhoto, ManyPhotosAtOnce) {
    // Photos with their own date and orientation, loaded from several threads: nothing is shared but
    // the reader's XMP namespace registry, which each photo's packet adds a namespace of its own to.
    constexpr int kPhotos = 24;
    std::vector<std::string> paths;
    for (int i = 0; i < kPhotos; ++i) {
        ExifSpec s;
        s.little = i % 2 == 0;
        // Orientations cycle 1..8, so photos 4..7 and 12..15 and 20..23 are transposed.
        s.ifd0 = {short1(s.little, 274, static_cast<std::uint16_t>(1 + i % 8))};
        s.exif = std::vector<Field>{ascii(36867, "2021:07:" + std::to_string(10 + i) + " 09:15:00")};
        JpegSpec js;
        js.width = 16 + i;
        js.height = 8;
        js.exif = build_exif(s);
        const std::string n = std::to_string(i);
        // The XMP header string is 28 characters plus its NUL terminator, hence the explicit
        // length of 29. Each packet declares its own namespace prefix, many0 to many23.
        const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
                                "02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:many" + n +
                                "=\"http://example.org/many/" + n + "/\" many" + n + ":n=\"" + n +
                                "\"/></rdf:RDF></x:xmpmeta>";
        js.extra = {{JPEG_APP0 + 1, Bytes(xmp.begin(), xmp.end())}};
        paths.push_back(write_temp("many-" + n + ".jpg", make_jpeg(js)));
    }
    ASSERT_EQ(run("exiftool -s3 -XMP-many1:all '" + paths[1] + "'"), "1\n") << "the packet is XMP";
    // Every slot starts as an error, so a photo no thread loaded fails the check below.
    std::vector<std::expected<DecodedPhoto, std::string>> got(kPhotos, std::unexpected(std::string("not run")));
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < kPhotos; i += 6) got[static_cast<std::size_t>(i)] = load_photo(paths[static_cast<std::size_t>(i)]);
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < kPhotos; ++i) {
        const auto& p = got[static_cast<std::size_t>(i)];
        ASSERT_TRUE(p) << p.error();
        // Orientations 5..8 swap the sides, so the width becomes the height of 8.
        bool swapped = 1 + i % 8 >= 5;
        EXPECT_EQ(p->width, swapped ? 8u : static_cast<std::uint32_t>(16 + i)) << i;
        EXPECT_EQ(p->date_taken, "2021-07-" + std::to_string(10 + i) + " 09:15:00") << i;
        std::remove(paths[static_cast<std::size_t>(i)].c_str());
    }
}

// Cut and overwritten copies of one file of each kind go through decode_native and the EXIF, date,
// orientation and GPS helpers. Each decode must give a consistent image or a message with the path
// in front, or one starting "heic". Orientation must stay within 0..8, and GPS stripping must not
// make the file longer.
TEST(DecodeNative, DamagedBytesFailCleanly) {
    // Deterministic damage (cuts and overwritten bytes) over one file of each kind: every answer is an
    // image of the stated size or a text in the documented form; the sanitizer build checks the rest.
    ExifSpec es;
    es.ifd0 = {short1(true, 274, 6)};
    es.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    es.gps = std::vector<Field>{rationals(true, 2, {1, 2, 3})};
    JpegSpec js;
    js.width = 24;
    js.height = 16;
    js.exif = build_exif(es);
    std::vector<std::uint8_t> rgb(24 * 16 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeRGB(rgb.data(), 24, 16, 72, 80, &out);
    Bytes webp(out, out + n);
    WebPFree(out);
    BmpSpec rle{.w = 5, .h = 2, .bpp = 8, .compression = 1, .palette = Bytes(16, 9), .pixels = {2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 1, 2, 0, 1}};
    Bytes heic = *read_whole_file(std::string(QUILLORY_TEST_DATA) + "/decode_plain.heic");
    std::vector<Bytes> files{make_jpeg(js), png_bytes(24, 16, PNG_FORMAT_RGB, rgb), webp, make_tiff({}, "damage.tif"),
                             make_bmp(rle), heic};
    std::uint32_t seed = 12345;
    // A linear congruential generator with the familiar 1103515245 and 12345 constants. Dropping
    // the low 8 bits skips the bits with the shortest cycles.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const Bytes& original : files) {
        for (int round = 0; round < 120; ++round) {
            Bytes b = original;
            // Every third round cuts the file to a length below its size, possibly 0. The others
            // overwrite 1 to 6 bytes at chosen places.
            if (round % 3 == 0) {
                b.resize(next() % b.size());
            } else {
                for (int k = 0; k < 1 + round % 6; ++k) b[next() % b.size()] = static_cast<std::uint8_t>(next());
            }
            ImageDecodeOptions opt;
            // Odd rounds ask for a 4 x 4 minimum so JPEG reduced decoding is also fed damaged
            // data.
            if (round % 2) opt.min_size = [](std::uint32_t, std::uint32_t) { return std::pair{4u, 4u}; };
            auto img = decode_native(b, "/d", opt);
            if (img) {
                EXPECT_EQ(img->image.data.size(), img->image.row_bytes() * img->image.height);
            } else {
                EXPECT_TRUE(img.error().rfind("/d: ", 0) == 0 || img.error().rfind("heic", 0) == 0) << img.error();
            }
            // The metadata helpers run on the same damaged bytes, whether or not the decode
            // succeeded.
            auto block = extract_jpeg_exif(b);
            (void)read_date_taken(b, block);
            EXPECT_LE(read_orientation(b, block), 8);
            Bytes stripped = strip_gps_in_jpeg(b);
            EXPECT_LE(stripped.size(), b.size());  // stray bytes between segments are left out
            (void)jpeg_location_left(stripped);
            (void)strip_xmp_gps_in_jpeg(std::move(stripped));
        }
    }
}

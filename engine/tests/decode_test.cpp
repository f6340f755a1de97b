#include "quillory/engine/decode.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include "exif_fixtures.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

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

const std::uint8_t* pixel(const Image& img, std::size_t x, std::size_t y) {
    return img.data.data() + (y * img.width + x) * img.pixel_bytes();
}

std::string write_temp(const std::string& name, const Bytes& b) {
    std::string p = temp_path(name);
    write_file(p, b);
    return p;
}

Bytes png_bytes(int w, int h, std::uint32_t format, const std::vector<std::uint8_t>& px,
                const std::vector<std::uint8_t>* colormap = nullptr) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = format;
    if (colormap) img.colormap_entries = static_cast<png_uint_32>(colormap->size() / 3);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, colormap ? colormap->data() : nullptr);
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, colormap ? colormap->data() : nullptr));
    out.resize(size);
    return out;
}

}  // namespace

TEST(ApplyOrientation, EveryOrientationOnEveryPixelSize) {
    // Target position of source pixel (x, y) of a w x h picture, per orientation.
    auto target = [](int o, std::size_t x, std::size_t y, std::size_t w, std::size_t h) -> std::pair<std::size_t, std::size_t> {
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
    struct Type {
        std::uint8_t channels, bps;
    } types[] = {{1, 1}, {3, 1}, {4, 1}, {2, 1}, {3, 2}, {4, 2}};
    // 70 x 3 crosses the 64-pixel tiles of the quarter turns.
    for (auto [w, h] : {std::pair{3u, 2u}, std::pair{70u, 3u}}) {
        for (auto t : types) {
            for (std::uint16_t o = 0; o <= 9; ++o) {
                Image src = numbered(w, h, t.channels, t.bps);
                Image out = apply_orientation(src, o);
                bool swap = o >= 5 && o <= 8;
                ASSERT_EQ(out.width, swap ? h : w);
                ASSERT_EQ(out.height, swap ? w : h);
                ASSERT_EQ(out.channels, t.channels);
                ASSERT_EQ(out.bytes_per_sample, t.bps);
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x) {
                        auto [tx, ty] = target(o, x, y, w, h);
                        ASSERT_EQ(std::memcmp(pixel(src, x, y), pixel(out, tx, ty), src.pixel_bytes()), 0)
                            << "orientation " << o << " pixel " << x << "," << y;
                    }
            }
        }
    }
}

TEST(LoadPhoto, JpegOrientationTurnsAndResetsTheBlock) {
    for (bool little : {true, false}) {
        ExifSpec s;
        s.little = little;
        s.ifd0 = {short1(little, 274, 6)};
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
        EXPECT_EQ(photo->pixels.size(), 24u * 40 * 3);
        EXPECT_EQ(photo->date_taken, "2021-07-04 09:15:00");
        EXPECT_TRUE(photo->is_jpeg);
        EXPECT_EQ(photo->file_size, file.size());
        EXPECT_EQ(photo->source_path, path);
        ASSERT_TRUE(photo->exif);
        ASSERT_EQ(photo->exif->size(), block.size());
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
    EXPECT_EQ(g16->image.data, Bytes(grey16.begin(), grey16.end()));  // host order, as written
}

TEST(DecodeNative, SizeLimitCheckedFromTheHeader) {
    // Headers that claim more than 512 MiB of pixels; the data behind them is missing on purpose.
    Bytes png = png_bytes(1, 1, PNG_FORMAT_RGBA, {0, 0, 0, 0});
    fixtures::put32(png, 16, false, 20000);  // IHDR width, height (CRC fixed below)
    fixtures::put32(png, 20, false, 20000);
    {
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
        fixtures::put32(png, 29, false, crc);
    }
    Bytes jpeg = make_jpeg({});
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0x75, jpeg[i + 6] = 0x30;  // height 30000
            jpeg[i + 7] = 0x75, jpeg[i + 8] = 0x30;  // width 30000
            break;
        }
    Bytes bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    bmp[10] = 54;
    bmp[14] = 40;
    fixtures::put32(bmp, 18, true, 30000);
    fixtures::put32(bmp, 22, true, 30000);
    bmp[26] = 1, bmp[28] = 24;
    Bytes webp{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
               0x10, 0, 0, 0, 0xFE, 0x3F, 0, 0xFE, 0x3F, 0};  // alpha, 16383 x 16383
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {{"png", png}, {"jpeg", jpeg}, {"bmp", bmp}, {"webp", webp}};
    for (const auto& c : cases) {
        auto r = decode_native(c.file, std::string("/photos/") + c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind(std::string("/photos/") + c.name + ": ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("536870912-byte limit"), std::string::npos) << c.name << ": " << r.error();
    }
}

TEST(DecodeNative, CorruptAndTruncatedFiles) {
    Bytes jpeg = make_jpeg({});
    Bytes png = png_bytes(2, 2, PNG_FORMAT_RGB, std::vector<std::uint8_t>(12, 9));
    std::vector<std::uint8_t> rgb(8 * 8 * 3, 100);
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeLosslessRGB(rgb.data(), 8, 8, 24, &out);
    Bytes webp(out, out + n);
    WebPFree(out);
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); };
    Bytes jpeg_garbage = cut(jpeg, 2);
    jpeg_garbage.insert(jpeg_garbage.end(), {0xFF, 0xC0, 0x00, 0x03, 0x01});
    Bytes png_bad_crc = png;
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

TEST(LoadPhoto, ReadFailureNamesThePath) {
    auto r = load_photo("/nonexistent/dir/photo.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "/nonexistent/dir/photo.jpg: No such file or directory");
    auto f = read_whole_file("/nonexistent/x");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "/nonexistent/x: No such file or directory");
}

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
}

// Date and orientation of PNG, WebP, TIFF and HEIF files when the EXIF reader fails on them: the raw walk
// over the block that the container itself holds (eXIf chunk, EXIF chunk, the TIFF's own IFDs, Exif item).
#include "quillory/engine/exif.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "../src/exif_container.hpp"
#include "exif_fixtures.hpp"
#include "quillory/engine/decode.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

constexpr int kW = 6, kH = 4;

std::vector<std::uint8_t> rgb_pixels() {
    std::vector<std::uint8_t> rgb(kW * kH * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 9);
    return rgb;
}

// Orientation 6 and a date, as a phone writes them; `magic` 43 makes the TIFF header one that the reader
// refuses and the raw walk takes.
Bytes phone_exif(bool little, std::string_view date = "2021:07:04 09:15:00", std::uint16_t magic = 42,
                 std::vector<Field> more_ifd0 = {}, std::vector<Field> more_exif = {}) {
    ExifSpec s;
    s.little = little;
    s.ifd0 = {short1(little, 274, 6)};
    s.ifd0.insert(s.ifd0.end(), more_ifd0.begin(), more_ifd0.end());
    std::ranges::sort(s.ifd0, {}, &Field::tag);
    s.exif = std::vector<Field>{ascii(36867, date)};
    s.exif->insert(s.exif->end(), more_exif.begin(), more_exif.end());
    Bytes b = build_exif(s);
    put16(b, 2, little, magic);
    return b;
}

// A maker note whose directory claims 12,288 entries: the reader calls it invalid and reads on.
std::vector<Field> olympus_make() { return {ascii(271, "OLYMPUS IMAGING CORP.")}; }
std::vector<Field> broken_maker_note() {
    Bytes note{'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0, 0x00, 0x30};
    note.resize(64, 0);
    return {Field{0x927C, 7, static_cast<std::uint32_t>(note.size()), note}};
}

Bytes png_chunk(std::string_view type, const Bytes& data) {
    Bytes c(8 + data.size() + 4);
    put32(c, 0, false, static_cast<std::uint32_t>(data.size()));
    std::memcpy(c.data() + 4, type.data(), 4);
    if (!data.empty()) std::memcpy(c.data() + 8, data.data(), data.size());
    put32(c, 8 + data.size(), false, static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(4 + data.size()))));
    return c;
}

// A compressed text chunk of `text_size` bytes once inflated (over 128 KiB makes the reader give up).
Bytes ztxt_chunk(std::size_t text_size) {
    Bytes text(text_size, 'A');
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes z(size);
    compress(z.data(), &size, text.data(), static_cast<uLong>(text.size()));
    z.resize(size);
    Bytes data{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    data.insert(data.end(), z.begin(), z.end());
    return png_chunk("zTXt", data);
}

// The eXIf chunk after the image data, as ImageMagick writes it; `text` before the image data.
Bytes png_with(const Bytes& exif, const Bytes& text = {}) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = kW;
    img.height = kH;
    img.format = PNG_FORMAT_RGB;
    auto rgb = rgb_pixels();
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr);
    Bytes png(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, png.data(), &size, 0, rgb.data(), 0, nullptr));
    png.resize(size);
    Bytes chunk = png_chunk("eXIf", exif);
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    png.insert(png.begin() + 33, text.begin(), text.end());  // after the signature and IHDR
    return png;
}

Bytes webp_with(const Bytes& exif) {
    auto rgb = rgb_pixels();
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeLosslessRGB(rgb.data(), kW, kH, kW * 3, &out);
    Bytes simple(out, out + n);
    WebPFree(out);
    // Extended layout: VP8X (EXIF flag), the image chunk, then EXIF.
    Bytes vp8x{'V', 'P', '8', 'X', 10, 0, 0, 0, 0x08, 0, 0, 0};
    for (std::uint32_t v : {std::uint32_t{kW - 1}, std::uint32_t{kH - 1}})
        for (int k = 0; k < 3; ++k) vp8x.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    Bytes body{'W', 'E', 'B', 'P'};
    body.insert(body.end(), vp8x.begin(), vp8x.end());
    body.insert(body.end(), simple.begin() + 12, simple.end());
    Bytes exif_chunk{'E', 'X', 'I', 'F'};
    Bytes len(4);
    put32(len, 0, true, static_cast<std::uint32_t>(exif.size()));
    exif_chunk.insert(exif_chunk.end(), len.begin(), len.end());
    exif_chunk.insert(exif_chunk.end(), exif.begin(), exif.end());
    if (exif.size() % 2) exif_chunk.push_back(0);
    body.insert(body.end(), exif_chunk.begin(), exif_chunk.end());
    Bytes file{'R', 'I', 'F', 'F', 0, 0, 0, 0};
    put32(file, 4, true, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// An uncompressed RGB TIFF laid out by the EXIF block builder: its IFD 0 holds the image tags and
// Orientation, its Exif IFD the date. `bad_tag` adds a private tag whose value lies past the end.
Bytes tiff_file(bool little, bool bad_tag) {
    auto build = [&](std::uint32_t strip_at) {
        std::vector<Field> tags = {
            long1(little, 256, kW), long1(little, 257, kH), {258, 3, 3, [&] {
                Bytes b;
                for (int i = 0; i < 3; ++i) {
                    Bytes v = u16v(little, 8);
                    b.insert(b.end(), v.begin(), v.end());
                }
                return b;
            }()},
            short1(little, 259, 1), short1(little, 262, 2), long1(little, 273, strip_at), short1(little, 277, 3),
            long1(little, 278, kH), long1(little, 279, kW * kH * 3)};
        if (bad_tag) tags.push_back({65000, 7, 4096, u32v(little, 0x7FFFFFF0)});
        return phone_exif(little, "2021:07:04 09:15:00", 42, tags);
    };
    Bytes probe = build(0);
    Bytes file = build(static_cast<std::uint32_t>(probe.size()));
    auto rgb = rgb_pixels();
    file.insert(file.end(), rgb.begin(), rgb.end());
    return file;
}

// The committed HEIC with its Exif item's TIFF magic turned from 42 into 43 (same length).
Bytes heic_with_refused_exif() {
    Bytes heic = *read_whole_file(std::string(QUILLORY_TEST_DATA) + "/decode_plain.heic");
    static constexpr std::uint8_t kMm[] = {'M', 'M', 0, 42};
    auto at = std::search(heic.begin(), heic.end(), std::begin(kMm), std::end(kMm));
    EXPECT_NE(at, heic.end());
    if (at != heic.end()) at[3] = 43;
    return heic;
}

std::string write_temp(const std::string& name, const Bytes& b) {
    std::string path = temp_path(name);
    write_file(path, b);
    return path;
}

}  // namespace

TEST(ContainerExif, DateAndOrientationWhenTheReaderFails) {
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::string> date;
        std::uint16_t orientation;
    } cases[] = {
        {"PNG with a 200 KiB compressed text chunk", png_with(phone_exif(false), ztxt_chunk(200 * 1024)),
         "2021-07-04 09:15:00", 6},
        {"PNG whose EXIF the reader refuses", png_with(phone_exif(true, "2021:07:04 09:15:00", 43)), "2021-07-04 09:15:00", 6},
        {"WebP whose EXIF the reader refuses", webp_with(phone_exif(false, "2021:07:04 09:15:00", 43)),
         "2021-07-04 09:15:00", 6},
        {"WebP EXIF chunk with the Exif prefix", webp_with([] {
             Bytes b{'E', 'x', 'i', 'f', 0, 0};
             Bytes e = phone_exif(true, "2021:07:04 09:15:00", 43);
             b.insert(b.end(), e.begin(), e.end());
             return b;
         }()),
         "2021-07-04 09:15:00", 6},
        {"TIFF with a tag past the end (II)", tiff_file(true, true), "2021-07-04 09:15:00", 6},
        {"TIFF with a tag past the end (MM)", tiff_file(false, true), "2021-07-04 09:15:00", 6},
        {"HEIC whose Exif item the reader refuses", heic_with_refused_exif(), "2023-01-02 03:04:05", 1},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(container_exif(c.file)) << c.name;
        EXPECT_EQ(read_date_taken(c.file, std::nullopt), c.date) << c.name;
        EXPECT_EQ(read_orientation(c.file, std::nullopt), c.orientation) << c.name;
    }
    // The containers decode, and the photo comes out upright and dated.
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
        std::string path = write_temp("container-" + std::to_string(i), cases[i].file);
        auto photo = load_photo(path);
        ASSERT_TRUE(photo) << cases[i].name << ": " << photo.error();
        EXPECT_EQ(photo->width, std::uint32_t{kH}) << cases[i].name;
        EXPECT_EQ(photo->height, std::uint32_t{kW}) << cases[i].name;
        EXPECT_EQ(photo->date_taken, cases[i].date) << cases[i].name;
        EXPECT_EQ(photo->exif, std::nullopt) << cases[i].name;
        std::remove(path.c_str());
    }
}

TEST(ContainerExif, ExiftoolReadsTheFixturesAsWeDo) {
    // The independent reader agrees on what the fixtures hold (so the walk reads the right bytes).
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"big.png", png_with(phone_exif(false), ztxt_chunk(200 * 1024))},
        {"plain.tif", tiff_file(false, false)},
    };
    for (const auto& c : cases) {
        std::string path = write_temp(c.name, c.file);
        EXPECT_EQ(run("exiftool -q -q -s3 -n -Orientation -DateTimeOriginal '" + path + "'"), "6\n2021:07:04 09:15:00\n")
            << c.name;
        std::remove(path.c_str());
    }
}

TEST(ExifReader, BrokenMakerNoteLeavesTheExifValid) {
    // A dashed date is quoted by the reader and not by the raw walk: the answer shows who read it.
    Bytes exif = phone_exif(true, "2021-07-04 09:15:00", 42, olympus_make(), broken_maker_note());
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"JPEG", [&] {
             JpegSpec s;
             s.exif = exif;
             return make_jpeg(s);
         }()},
        {"PNG", png_with(exif)},
        {"WebP", webp_with(exif)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_date_taken(c.file, std::nullopt), "\"2021-07-04 09:15:00\"") << c.name;
        EXPECT_EQ(read_orientation(c.file, std::nullopt), 6) << c.name;
    }
}

TEST(ContainerExif, DamagedContainersGiveNoneOrTheWalksDefaults) {
    Bytes png = png_with(phone_exif(true, "2021:07:04 09:15:00", 43));
    Bytes webp = webp_with(phone_exif(true, "2021:07:04 09:15:00", 43));
    Bytes long_chunk = png;
    put32(long_chunk, 8, false, 0xFFFFFFF0);  // IHDR claims more than the file holds
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"PNG chunk longer than the file", long_chunk},
        {"PNG signature only", Bytes(png.begin(), png.begin() + 8)},
        {"WebP header only", Bytes(webp.begin(), webp.begin() + 12)},
        {"WebP cut in its EXIF chunk", Bytes(webp.begin(), webp.end() - 7)},
        {"TIFF header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"BigTIFF", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_date_taken(c.file, std::nullopt), std::nullopt) << c.name;
        EXPECT_EQ(read_orientation(c.file, std::nullopt), 1) << c.name;
    }
    EXPECT_FALSE(container_exif(Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}));
    for (std::size_t cut = 0; cut < png.size(); cut += 7) {
        Bytes b(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_LE(read_orientation(b, std::nullopt), 8);
        Bytes w(webp.begin(), webp.begin() + static_cast<std::ptrdiff_t>(std::min(cut, webp.size())));
        (void)read_date_taken(w, std::nullopt);
    }
}

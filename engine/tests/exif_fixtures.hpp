// Test fixtures: EXIF blocks built field by field, and small JPEG files made with libjpeg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "quillory/engine/types.hpp"
#include "temp_dir.hpp"

namespace fixtures {

using quillory::engine::Bytes;

// One IFD entry before layout. Only the length of `value` decides inline or out of line; `count`
// is written as given, so callers set it to match the type (e.g. rationals: count 3, value 24
// bytes).
struct Field {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    Bytes value;  // already in the block's byte order; placed out of line when longer than 4 bytes
};

// Input to build_exif: IFD0 fields are written in the order given, and the Exif and GPS pointer
// entries are appended by build_exif itself, so the spec never lists tags 34665 or 34853.
struct ExifSpec {
    bool little = true;
    std::vector<Field> ifd0;
    std::optional<std::vector<Field>> exif;  // hung from IFD0 by tag 34665
    std::optional<std::vector<Field>> gps;   // hung from IFD0 by tag 34853
    bool prefix = false;                     // begin with "Exif\0\0"
};

// Writes at `at` and `at + 1` without growing `b`, so the bytes must already exist; `le` puts the
// low byte first.
inline void put16(Bytes& b, std::size_t at, bool le, std::uint16_t v) {
    b[at + (le ? 0 : 1)] = static_cast<std::uint8_t>(v);
    b[at + (le ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
}
// Byte i of `v` (lowest first) goes to at + i in little order or at + 3 - i in big order, e.g.
// 0x01020304 big-endian gives 01 02 03 04.
inline void put32(Bytes& b, std::size_t at, bool le, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + (le ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Bytes u16v(bool le, std::uint16_t v) {
    Bytes b(2);
    put16(b, 0, le, v);
    return b;
}
inline Bytes u32v(bool le, std::uint32_t v) {
    Bytes b(4);
    put32(b, 0, le, v);
    return b;
}

// ASCII type 2. The count includes the trailing NUL when `nul` is set, so "2021:07:04 09:15:00"
// gives 20; without it the count equals the text length.
inline Field ascii(std::uint16_t tag, std::string_view text, bool nul = true) {
    Field f{tag, 2, 0, Bytes(text.begin(), text.end())};
    if (nul) f.value.push_back(0);
    f.count = static_cast<std::uint32_t>(f.value.size());
    return f;
}
inline Field short1(bool le, std::uint16_t tag, std::uint16_t v) { return {tag, 3, 1, u16v(le, v)}; }
inline Field long1(bool le, std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, u32v(le, v)}; }
// Each number becomes the RATIONAL n/1, 8 bytes apiece, so three numbers make a 24-byte value that
// always goes out of line.
inline Field rationals(bool le, std::uint16_t tag, std::vector<std::uint32_t> nums) {
    Field f{tag, 5, static_cast<std::uint32_t>(nums.size()), {}};
    for (auto n : nums) {
        auto a = u32v(le, n), b = u32v(le, 1);
        f.value.insert(f.value.end(), a.begin(), a.end());
        f.value.insert(f.value.end(), b.begin(), b.end());
    }
    return f;
}

// IFD0 at 8, then the Exif IFD, then the GPS IFD, then every out-of-line value.
inline Bytes build_exif(ExifSpec spec) {
    const bool le = spec.little;
    // A 2-byte entry count, 12 bytes per entry and a 4-byte next-IFD offset: one entry takes 18
    // bytes.
    auto ifd_size = [](std::size_t n) { return 2 + 12 * n + 4; };
    // Counts the pointer entries that are appended below, so the later offsets are right before
    // any entry exists; e.g. Orientation plus an Exif IFD gives n0 = 2, 30 bytes, exif_at = 38.
    std::size_t n0 = spec.ifd0.size() + (spec.exif ? 1 : 0) + (spec.gps ? 1 : 0);
    std::size_t exif_at = 8 + ifd_size(n0);
    std::size_t gps_at = exif_at + (spec.exif ? ifd_size(spec.exif->size()) : 0);
    std::size_t data_at = gps_at + (spec.gps ? ifd_size(spec.gps->size()) : 0);
    if (spec.exif) spec.ifd0.push_back(long1(le, 34665, static_cast<std::uint32_t>(exif_at)));
    if (spec.gps) spec.ifd0.push_back(long1(le, 34853, static_cast<std::uint32_t>(gps_at)));

    // The buffer covers the header and all IFDs; out-of-line values are appended past data_at in
    // the order they are written, IFD0 first, then Exif, then GPS.
    Bytes b(data_at);
    b[0] = b[1] = le ? 'I' : 'M';
    put16(b, 2, le, 42);
    put32(b, 4, le, 8);
    auto write_ifd = [&](std::size_t at, const std::vector<Field>& fields) {
        put16(b, at, le, static_cast<std::uint16_t>(fields.size()));
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const Field& f = fields[k];
            std::size_t e = at + 2 + 12 * k;
            put16(b, e, le, f.tag);
            put16(b, e + 2, le, f.type);
            put32(b, e + 4, le, f.count);
            // Values of up to 4 bytes sit left-justified in the offset field, and the rest stays
            // zero.
            if (f.value.size() <= 4) {
                for (std::size_t i = 0; i < f.value.size(); ++i) b[e + 8 + i] = f.value[i];
            } else {
                // Pads to an even length so every out-of-line value starts at an even offset.
                if (b.size() % 2) b.push_back(0);
                put32(b, e + 8, le, static_cast<std::uint32_t>(b.size()));
                b.insert(b.end(), f.value.begin(), f.value.end());
            }
        }
        // A next-IFD offset of 0: each directory ends the chain.
        put32(b, at + 2 + 12 * fields.size(), le, 0);
    };
    write_ifd(8, spec.ifd0);
    if (spec.exif) write_ifd(exif_at, *spec.exif);
    if (spec.gps) write_ifd(gps_at, *spec.gps);
    // The prefix goes in after layout, so every stored offset stays relative to the TIFF header
    // while positions in the returned block shift by 6.
    if (spec.prefix) b.insert(b.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return b;
}

struct JpegSpec {
    int width = 8;
    int height = 8;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    std::optional<J_COLOR_SPACE> stored;  // the colour space inside the file, when not libjpeg's default
    bool jfif = true;
    std::optional<Bytes> exif;        // raw block, written as APP1 "Exif\0\0" + block
    std::vector<std::pair<int, Bytes>> extra;  // further markers (marker, contents) after the EXIF
    int quality = 95;
    bool progressive = false;
};

// Each pixel's value depends on its position so that turns and flips show.
inline std::uint8_t pattern(int x, int y, int c) { return static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53) & 0xFF); }

// Compresses to memory with libjpeg. Markers may only be written between jpeg_start_compress
// (which emits SOI and, if `jfif`, APP0) and the first scanline, so the Exif APP1 comes right
// after those and before `extra`. `pixels`, when given, must hold width * height * components
// bytes row by row.
inline Bytes make_jpeg(const JpegSpec& spec, const std::vector<std::uint8_t>* pixels = nullptr) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(spec.width);
    c.image_height = static_cast<JDIMENSION>(spec.height);
    c.input_components = spec.components;
    c.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (spec.stored) jpeg_set_colorspace(&c, *spec.stored);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&c, spec.quality, TRUE);
    c.write_JFIF_header = spec.jfif;
    if (spec.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (spec.exif) {
        Bytes app1{'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), spec.exif->begin(), spec.exif->end());
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    for (const auto& [marker, contents] : spec.extra)
        jpeg_write_marker(&c, marker, contents.data(), static_cast<unsigned>(contents.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(spec.width * spec.components));
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x)
            for (int k = 0; k < spec.components; ++k)
                row[static_cast<std::size_t>(x * spec.components + k)] =
                    pixels ? (*pixels)[static_cast<std::size_t>((y * spec.width + x) * spec.components + k)] : pattern(x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The output is copied out, and the buffer that jpeg_mem_dest allocated is freed after the
    // compressor is destroyed.
    Bytes out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

// Named per process: ctest runs the cases of one file as separate processes at once.
inline std::string temp_path(const std::string& name) {
    return std::string(QUILLORY_BINARY_DIR) + "/test-tmp-" + std::to_string(::getpid()) + "-" + name;
}

// Returns only the command's stdout, or an empty string when popen fails; the exit status is not
// checked.
inline std::string run(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace fixtures

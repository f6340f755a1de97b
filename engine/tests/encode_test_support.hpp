// Helpers for the encoder tests: generated photos, temporary files, external validators, PSNR.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quillory/engine/types.hpp"

namespace quillory::engine::test {

// Smooth colour ramps with a few hard edges: realistic enough for lossy codecs, varied enough to
// hold far more than 256 colours.
inline DecodedPhoto make_photo(std::uint32_t w, std::uint32_t h) {
    DecodedPhoto p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
            // The box covers the open interior of the second quarter in both directions. Blue is
            // forced to 30 there to give hard edges.
            const bool box = x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2;
            // Red ramps from 0 to 255 across the width and green down the height. A side of one
            // pixel uses 128 to avoid dividing by zero.
            px[0] = static_cast<std::uint8_t>(w > 1 ? 255 * x / (w - 1) : 128);
            px[1] = static_cast<std::uint8_t>(h > 1 ? 255 * y / (h - 1) : 128);
            // Blue follows a sine of x + y, so it stays between 28 and 228.
            px[2] = box ? 30 : static_cast<std::uint8_t>(128 + 100 * std::sin((x + y) * 0.05));
        }
    }
    return p;
}

// A photo of the given colours, pixel i taking colour i modulo their count.
inline DecodedPhoto make_palette_photo(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& rgb) {
    DecodedPhoto p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        // Colours are 0xRRGGBB. A one-entry list gives a flat image, and longer lists repeat along
        // rows in reading order.
        const std::uint32_t c = rgb[i % rgb.size()];
        p.pixels[i * 3] = static_cast<std::uint8_t>(c >> 16);
        p.pixels[i * 3 + 1] = static_cast<std::uint8_t>(c >> 8);
        p.pixels[i * 3 + 2] = static_cast<std::uint8_t>(c);
    }
    return p;
}

// A minimal little-endian EXIF block (TIFF header onward) with Make = "QuilloryCam" and one
// Orientation entry.
inline Bytes make_exif_block(std::uint16_t orientation = 1) {
    // The TIFF header is II (little-endian), 42, and the first IFD offset 8, followed by the IFD's
    // entry count of 2.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    auto u16 = [&](std::uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    const std::string make = "QuilloryCam";
    // The Make entry has ASCII type 2 and count 12 for the 11 characters plus NUL. Twelve bytes do
    // not fit the 4-byte value field, so it holds an offset: 8 header + 2 count + 24 for two
    // entries + 4 next-IFD = 38, exactly where the string is appended.
    u16(271); u16(2); u32(static_cast<std::uint32_t>(make.size() + 1)); u32(8 + 2 + 2 * 12 + 4);
    // Orientation is a single SHORT stored inline, padded to four bytes with a zero half-word.
    u16(274); u16(3); u32(1); u16(orientation); u16(0);
    // A zero next-IFD offset ends the directory chain.
    u32(0);
    b.insert(b.end(), make.begin(), make.end());
    b.push_back(0);
    return b;
}

inline std::filesystem::path temp_dir() {
    // Created once per process under a name that includes the process id, so separate test
    // processes do not share files. Later calls return the same path.
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("quillory-encode-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::filesystem::path write_temp(const Bytes& bytes, const std::string& name) {
    const auto path = temp_dir() / name;
    // The stream is a temporary, so it is flushed and closed by the end of this statement, before
    // the path is returned. An existing file of the same name is overwritten.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Run {
    // Stays -1 when the pipe could not be opened.
    int status = -1;
    std::string out;
};
// Runs a shell command; stdout captured, stderr discarded.
inline Run run(const std::string& cmd) {
    Run r;
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

struct Ppm {
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
};
// Binary 8-bit P6 as written by djpeg, dwebp and ImageMagick.
inline std::optional<Ppm> read_ppm(const std::filesystem::path& path) {
    const Bytes b = read_file(path);
    std::size_t pos = 0;
    auto token = [&]() -> std::string {
        while (pos < b.size() && std::isspace(b[pos])) ++pos;
        std::string t;
        while (pos < b.size() && !std::isspace(b[pos])) t += static_cast<char>(b[pos++]);
        return t;
    };
    // Tokens are whitespace-separated. A width or height with no digits makes std::stoul throw
    // instead of returning nullopt.
    if (token() != "P6") return std::nullopt;
    Ppm p;
    p.width = static_cast<std::uint32_t>(std::stoul(token()));
    p.height = static_cast<std::uint32_t>(std::stoul(token()));
    if (token() != "255") return std::nullopt;
    // Skips the single whitespace byte that ends the header. The rest must be exactly width x
    // height x 3 bytes, or the result is nullopt.
    ++pos;
    if (b.size() - pos != std::size_t{p.width} * p.height * 3) return std::nullopt;
    p.rgb.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end());
    return p;
}

// Decodes a file to RGB with an outside tool ("convert" unless told otherwise).
inline std::optional<Ppm> decode_with(const std::string& tool, const std::filesystem::path& in) {
    // The PPM is written beside the input with .ppm appended, so decoding a file of the same name
    // again overwrites it.
    const auto out = in.string() + ".ppm";
    std::string cmd;
    if (tool == "djpeg") cmd = "djpeg -pnm -outfile '" + out + "' '" + in.string() + "'";
    else if (tool == "dwebp") cmd = "dwebp -ppm -o '" + out + "' '" + in.string() + "'";
    else cmd = "convert '" + in.string() + "' -depth 8 'ppm:" + out + "'";
    if (run(cmd).status != 0) return std::nullopt;
    return read_ppm(out);
}

inline double psnr(const Bytes& a, const Bytes& b) {
    // Unequal or empty inputs return 0, which fails every lower-bound check. Identical inputs
    // return 99 instead of infinity.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double se = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0.0) return 99.0;
    // Equals 10 log10(255^2 / MSE). For example, a mean squared error of 1 gives about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

// These readers do no bounds checking: the caller must keep at + 1 (or at + 3 for the 32-bit
// forms) inside the buffer.
inline std::uint32_t be16(const Bytes& b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
inline std::uint32_t be32(const Bytes& b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
inline std::uint32_t le16(const Bytes& b, std::size_t at) { return std::uint32_t{b[at + 1]} << 8 | b[at]; }
inline std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at + 2) << 16 | le16(b, at); }

}  // namespace quillory::engine::test

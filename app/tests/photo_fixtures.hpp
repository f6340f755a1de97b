// Small photo files made in the test: plain JPEGs in a few colours and sizes, and a broken one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <turbojpeg.h>
#include <zip.h>

namespace quillory::test {

// "<prefix><i><suffix>", built step by step (g++ 12 warns wrongly on chained operator+).
inline std::string numbered(std::string prefix, int i, const char* suffix) {
    prefix += std::to_string(i);
    prefix += suffix;
    return prefix;
}

// Writes a w x h baseline JPEG filled with a gradient seeded by `seed` (different seeds, different bytes).
inline bool write_jpeg(const std::filesystem::path& path, int w, int h, int seed) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>((x * 255 / (w > 1 ? w - 1 : 1) + seed * 37) & 0xff);
            p[1] = static_cast<unsigned char>((y * 255 / (h > 1 ? h - 1 : 1) + seed * 91) & 0xff);
            p[2] = static_cast<unsigned char>((seed * 53) & 0xff);
        }
    }
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) return false;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    tjDestroy(tj);
    if (rc != 0) {
        tjFree(out);
        return false;
    }
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    tjFree(out);
    return static_cast<bool>(f);
}

// A file that is sniffed as a JPEG but cannot be decoded.
// Writes a ZIP archive holding `members` (name, bytes), stored uncompressed.
inline bool write_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::vector<unsigned char>>>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    for (const auto& [name, bytes] : members) {
        zip_source_t* src = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (src == nullptr || zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;  // reads the members' bytes here, while they still exist
}

// The bytes of a file, for putting into an archive.
inline std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_broken_jpeg(const std::filesystem::path& path) {
    const unsigned char bytes[] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                   0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0x56};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Width and height of JPEG bytes, or 0 x 0 when they are not a JPEG.
inline std::pair<int, int> jpeg_size(const std::vector<unsigned char>& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h, &sub, &cs) != 0) {
        w = h = 0;
    }
    tjDestroy(tj);
    return {w, h};
}

inline std::vector<unsigned char> base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<unsigned char> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace quillory::test

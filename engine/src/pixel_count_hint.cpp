#include "pixel_count_hint.hpp"

#include <cstdio>
#include <algorithm>
#include <iterator>
#include <memory>

#include "file_descriptor.hpp"

namespace quillory::engine {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Regular files only, opened without waiting: a photo swapped for a FIFO must not hold an export.
File open(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return File(nullptr, &std::fclose);
    File f(::fdopen(file->fd.fd, "rb"), &std::fclose);
    if (f) file->fd.fd = -1;  // the stream closes it now
    return f;
}

std::optional<std::uint64_t> jpeg_count(std::FILE* f) {
    auto byte = [&]() -> int { return std::fgetc(f); };
    if (byte() != 0xFF || byte() != 0xD8) return std::nullopt;
    for (int segments = 0; segments < 4096; ++segments) {
        int c = byte();
        if (c != 0xFF) return std::nullopt;
        while (c == 0xFF) c = byte();  // fill bytes
        if (c == EOF) return std::nullopt;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // no length
        if (c == 0xD9 || c == 0xDA) return std::nullopt;     // end, or a scan before any frame header
        const int hi = byte(), lo = byte();
        if (lo == EOF || hi == EOF) return std::nullopt;
        const long len = hi << 8 | lo;
        if (len < 2) return std::nullopt;
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (frame) {
            int v[5];
            for (int& x : v) x = byte();
            if (v[4] == EOF) return std::nullopt;
            const std::uint64_t height = static_cast<std::uint64_t>(v[1] << 8 | v[2]);
            const std::uint64_t width = static_cast<std::uint64_t>(v[3] << 8 | v[4]);
            if (width == 0 || height == 0) return std::nullopt;
            return width * height;
        }
        if (std::fseek(f, len - 2, SEEK_CUR) != 0) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> jpeg_pixel_count(const std::filesystem::path& path) {
    const File f = open(path);
    if (!f) return std::nullopt;
    return jpeg_count(f.get());
}

std::optional<std::uint64_t> stored_pixel_count(const std::filesystem::path& path) {
    const File f = open(path);
    if (!f) return std::nullopt;
    unsigned char head[24];
    const std::size_t got = std::fread(head, 1, sizeof head, f.get());
    static constexpr unsigned char kPng[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (got == sizeof head && std::equal(std::begin(kPng), std::end(kPng), head)) {
        auto be32 = [&](int at) {
            return std::uint64_t{head[at]} << 24 | std::uint64_t{head[at + 1]} << 16 | std::uint64_t{head[at + 2]} << 8 |
                   head[at + 3];
        };
        const std::uint64_t n = be32(16) * be32(20);
        if (n == 0) return std::nullopt;
        return n;
    }
    if (got < 2 || head[0] != 0xFF || head[1] != 0xD8 || std::fseek(f.get(), 0, SEEK_SET) != 0) return std::nullopt;
    return jpeg_count(f.get());
}

}  // namespace quillory::engine

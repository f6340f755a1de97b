// 8-bit RGB PNG written directly: per-row adaptive filter (least sum of absolute signed bytes),
// zlib's fastest level, IHDR / IDAT / IEND only, eXIf before IEND when the photo brings EXIF.
#pragma GCC optimize("O3")

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

#include "encode_common.hpp"

namespace quillory::engine {
namespace {

// The CRC covers the type and data but not the length, so `at` is taken after the length is
// written; zlib's crc32 starting from 0 gives the standard PNG CRC.
void put_chunk(Bytes& out, const char type[4], const std::uint8_t* data, std::size_t len) {
    put_u32be(out, static_cast<std::uint32_t>(len));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (len != 0) out.insert(out.end(), data, data + len);
    const auto crc = crc32(0L, out.data() + at, static_cast<uInt>(len + 4));
    put_u32be(out, static_cast<std::uint32_t>(crc));
}

// Each filtered byte is read as signed, so 0xFF counts as 1 rather than 255; small differences in
// either direction score low.
std::uint64_t abs_sum(const std::uint8_t* __restrict f, std::size_t n) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<std::int8_t>(f[i]);
        s += static_cast<std::uint32_t>(v < 0 ? -v : v);
    }
    return s;
}

// Fills the five filtered forms of `row` (previous row `up`, zeros for the first) and answers the
// type with the smallest sum; earlier types win ties.
int choose_filter(const std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::size_t n,
                  std::array<std::uint8_t*, 5>& f) {
    // Three bytes per pixel for 8-bit RGB; `a` and `c` lie one pixel to the left.
    constexpr std::size_t bpp = 3;
    std::uint8_t* __restrict sub = f[1];
    std::uint8_t* __restrict upf = f[2];
    std::uint8_t* __restrict avg = f[3];
    std::uint8_t* __restrict pae = f[4];
    // Type 0 (None) is the row unchanged.
    std::memcpy(f[0], row, n);
    // The first pixel has no left neighbour, so `a` and `c` are zero: Sub keeps the byte, Average
    // subtracts up/2, and Paeth's predictor reduces to `up`.
    for (std::size_t i = 0; i < bpp && i < n; ++i) {
        sub[i] = row[i];
        upf[i] = static_cast<std::uint8_t>(row[i] - up[i]);
        avg[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
        pae[i] = static_cast<std::uint8_t>(row[i] - up[i]);
    }
    for (std::size_t i = bpp; i < n; ++i) {
        const int a = row[i - bpp], b = up[i], c = up[i - bpp];
        sub[i] = static_cast<std::uint8_t>(row[i] - a);
        upf[i] = static_cast<std::uint8_t>(row[i] - b);
        avg[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
        const int pa = b > c ? b - c : c - b;
        const int pb = a > c ? a - c : c - a;
        const int pcs = a + b - 2 * c;
        const int pc = pcs < 0 ? -pcs : pcs;
        // Ties go to a, then b, then c, the order the PNG Paeth predictor requires; a decoder
        // would otherwise predict a different value.
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        pae[i] = static_cast<std::uint8_t>(row[i] - pred);
    }
    int best = 0;
    std::uint64_t best_sum = abs_sum(f[0], n);
    for (int t = 1; t < 5; ++t) {
        const std::uint64_t s = abs_sum(f[t], n);
        if (s < best_sum) {
            best_sum = s;
            best = t;
        }
    }
    return best;
}

// `live` is set only after deflateInit2 succeeds, so the destructor ends the stream on every later
// return, including the bad_alloc path, and never touches an unstarted one.
struct Deflater {
    z_stream z{};
    bool live = false;
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
};

}  // namespace

std::expected<Bytes, std::string> encode_rgb_png(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height, const Bytes* exif) {
    // PNG limits each side and each chunk length to 2^31 - 1.
    constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;
    const std::size_t row = std::size_t{width} * 3;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || rgb.size() < row * height)
        return std::unexpected(beyond_format("PNG", width, height));
    try {
        Bytes out;
        // Reserves half the raw size plus room for headers as a guess; the vector still grows if
        // compression does worse.
        out.reserve(row * height / 2 + 1024);
        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.insert(out.end(), kSignature, kSignature + 8);
        Bytes ihdr;
        put_u32be(ihdr, width);
        put_u32be(ihdr, height);
        // Bit depth 8, colour type 2 (truecolour RGB), then compression, filter and interlace
        // methods all 0.
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
        put_chunk(out, "IHDR", ihdr.data(), ihdr.size());

        Deflater d;
        // Level 1 is zlib's fastest, with the default 15-bit window and memory level 8.
        if (deflateInit2(&d.z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return std::unexpected(std::string("PNG compressor could not start"));
        d.live = true;

        Bytes filtered(5 * (row + 1));
        std::array<std::uint8_t*, 5> f{};
        for (int t = 0; t < 5; ++t) {
            f[t] = filtered.data() + t * (row + 1);
            f[t][0] = static_cast<std::uint8_t>(t);
            f[t] += 1;
        }
        // This is the previous row for the first row, so Up, Average and Paeth see zeros there.
        Bytes zeros(row, 0);
        // This is a 256 KiB staging buffer; each batch of compressed output in it becomes one IDAT
        // chunk.
        Bytes stage(1 << 18);
        // deflate returns when either the input is used up or the stage is full; the loop repeats
        // while the stage came back full, so all input is consumed and pending output emitted.
        auto drain = [&](int flush) {
            do {
                d.z.next_out = stage.data();
                d.z.avail_out = static_cast<uInt>(stage.size());
                deflate(&d.z, flush);
                const std::size_t have = stage.size() - d.z.avail_out;
                if (have != 0) put_chunk(out, "IDAT", stage.data(), have);
            } while (d.z.avail_out == 0);
        };
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* cur = rgb.data() + row * y;
            const std::uint8_t* up = y == 0 ? zeros.data() : cur - row;
            const int t = choose_filter(cur, up, row, f);
            const std::uint8_t* in = f[t] - 1;
            std::size_t left = row + 1;
            while (left != 0) {  // zlib counts input in 32 bits
                const std::size_t part = std::min<std::size_t>(left, std::size_t{1} << 30);
                d.z.next_in = const_cast<Bytef*>(in);
                d.z.avail_in = static_cast<uInt>(part);
                drain(Z_NO_FLUSH);
                in += part;
                left -= part;
            }
        }
        // Z_FINISH flushes the remaining compressed data and the zlib trailer into the last IDAT
        // chunks.
        drain(Z_FINISH);

        // eXIf is placed after the image data and before IEND; a block too long for a chunk length
        // is left out.
        if (exif != nullptr && exif->size() <= kMaxSide) put_chunk(out, "eXIf", exif->data(), exif->size());
        put_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding PNG"));
    }
}

}  // namespace quillory::engine

// Little-endian baseline TIFF: chunky 8-bit RGB, horizontal differencing, LZW strips, one directory.
#include <cstring>
#include <vector>

#include "encode_common.hpp"
#include "encode_lzw.hpp"

namespace quillory::engine {
namespace {

// These are the TIFF field type codes for SHORT, LONG and RATIONAL.
constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5;

// One 12-byte directory entry. `value` holds the data itself when it fits in four bytes (one LONG,
// one or two SHORTs); otherwise it holds the file offset of the data.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint32_t value;  // inline value, or offset of the values
};

void put_entry(Bytes& out, const Entry& e) {
    put_u16le(out, e.tag);
    put_u16le(out, e.type);
    put_u32le(out, e.count);
    put_u32le(out, e.value);
}

}  // namespace

std::expected<Bytes, std::string> encode_rgb_tiff(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height) {
    // The row size is 64-bit so `row * height` and the offsets below do not wrap.
    const std::uint64_t row = std::uint64_t{width} * 3;
    if (width == 0 || height == 0 || rgb.size() < row * height) return std::unexpected(beyond_format("TIFF", width, height));
    try {
        // Strips are sized to about one million raw bytes; for width 1000, row = 3000 and
        // rows_per_strip = (1000000 + 2999) / 3000 = 334, so height 1000 gives 3 strips.
        const std::uint64_t rows_per_strip = std::max<std::uint64_t>(1, (1000000 + row - 1) / row);
        const std::uint64_t strips = (height + rows_per_strip - 1) / rows_per_strip;
        Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
        out.reserve(rgb.size() / 2 + 4096);
        std::vector<std::uint64_t> offsets, counts;
        offsets.reserve(strips);
        counts.reserve(strips);
        Bytes diff;
        for (std::uint64_t s = 0; s < strips; ++s) {
            const std::uint64_t y0 = s * rows_per_strip;
            const std::uint64_t n = std::min<std::uint64_t>(rows_per_strip, height - y0);
            // The strip is copied so the differencing does not alter the caller's pixels.
            diff.assign(rgb.begin() + static_cast<std::ptrdiff_t>(y0 * row),
                        rgb.begin() + static_cast<std::ptrdiff_t>((y0 + n) * row));
            for (std::uint64_t r = 0; r < n; ++r) {
                std::uint8_t* p = diff.data() + r * row;
                // This is horizontal differencing (Predictor 2), run right to left so each byte
                // subtracts the still-unchanged byte one pixel earlier; the first pixel stays raw.
                // For R values 10, 12, 15 the stored values are 10, 2, 3.
                for (std::uint64_t i = row - 1; i >= 3; --i) p[i] = static_cast<std::uint8_t>(p[i] - p[i - 3]);
            }
            offsets.push_back(out.size());
            lzw_tiff(diff, out);
            counts.push_back(out.size() - offsets.back());
        }
        // TIFF requires the directory to start at an even offset.
        if (out.size() % 2 != 0) out.push_back(0);

        // Directory right after the data, then the values that do not fit an entry.
        constexpr std::uint32_t kEntries = 14;
        const std::uint64_t ifd = out.size();
        // Extra values start after the 2-byte entry count, the entries and the 4-byte
        // next-directory offset.
        std::uint64_t extra = ifd + 2 + kEntries * 12 + 4;
        // Hands out offsets in call order, each rounded up to even. The writes after the directory
        // must follow the same order: bits, offsets, counts, xres, yres, format.
        auto reserve_extra = [&](std::uint64_t bytes) {
            const std::uint64_t at = extra;
            extra += (bytes + 1) / 2 * 2;
            return at;
        };
        const std::uint64_t bits_at = reserve_extra(6);
        // With one strip, its offset and byte count fit inline in the entry, so no extra space is
        // taken.
        const std::uint64_t offsets_at = strips > 1 ? reserve_extra(4 * strips) : 0;
        const std::uint64_t counts_at = strips > 1 ? reserve_extra(4 * strips) : 0;
        const std::uint64_t xres_at = reserve_extra(8);
        const std::uint64_t yres_at = reserve_extra(8);
        const std::uint64_t format_at = reserve_extra(6);
        // Entry values are 32-bit offsets, and every byte written lies below `extra`.
        if (extra > 0xFFFFFFFFull) return std::unexpected(beyond_format("TIFF", width, height));
        auto u32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };

        // Entries are listed in ascending tag order, as TIFF directories require. The values are:
        // compression 5 (LZW), photometric 2 (RGB), predictor 2 (horizontal), resolution unit 1
        // (none) and sample format 1 (unsigned integer).
        const Entry entries[kEntries] = {
            {256, kLong, 1, width},
            {257, kLong, 1, height},
            {258, kShort, 3, u32(bits_at)},
            {259, kShort, 1, 5},
            {262, kShort, 1, 2},
            {273, kLong, u32(strips), strips > 1 ? u32(offsets_at) : u32(offsets[0])},
            {277, kShort, 1, 3},
            {278, kLong, 1, u32(rows_per_strip)},
            {279, kLong, u32(strips), strips > 1 ? u32(counts_at) : u32(counts[0])},
            {282, kRational, 1, u32(xres_at)},
            {283, kRational, 1, u32(yres_at)},
            {296, kShort, 1, 1},
            {317, kShort, 1, 2},
            {339, kShort, 3, u32(format_at)},
        };
        // Patches the header's first-directory offset now that the data length is known; `ifd` is
        // below 2^32 by the check above.
        std::memcpy(out.data() + 4, &ifd, 4);  // little-endian host
        put_u16le(out, kEntries);
        for (const Entry& e : entries) put_entry(out, e);
        // A zero next-directory offset ends the chain after this one directory.
        put_u32le(out, 0);
        auto three_shorts = [&](std::uint16_t v) {
            for (int i = 0; i < 3; ++i) put_u16le(out, v);
        };
        // BitsPerSample is 8 for each of the three samples.
        three_shorts(8);
        if (strips > 1) {
            for (auto o : offsets) put_u32le(out, u32(o));
            for (auto c : counts) put_u32le(out, u32(c));
        }
        // XResolution and YResolution are each the rational 1/1.
        put_u32le(out, 1);
        put_u32le(out, 1);
        put_u32le(out, 1);
        put_u32le(out, 1);
        // SampleFormat is 1 for each sample.
        three_shorts(1);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding TIFF"));
    }
}

}  // namespace quillory::engine

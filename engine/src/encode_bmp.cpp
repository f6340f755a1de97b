// 24-bit bottom-up BMP with the 54-byte header.
#include <cstring>

#include "encode_common.hpp"

namespace quillory::engine {

// Each output row is padded to a multiple of 4 bytes, stored bottom row first, with blue before
// red. Zero sizes, sizes beyond the header fields, or an `rgb` shorter than width*height*3 give
// the beyond_format error.
std::expected<Bytes, std::string> encode_rgb_bmp(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height) {
    // Rounds 3 bytes per pixel up to a multiple of 4. For example, width 5 gives 15 bytes, and
    // (15+3)/4*4 = 16.
    const std::uint64_t row = (std::uint64_t{width} * 3 + 3) / 4 * 4;
    // The cap below, 4294967241, is 0xFFFFFFFF minus the 54 header bytes, so 54 + data_size still
    // fits the 32-bit file size field.
    const std::uint64_t data_size = row * height;
    // The file size field is 32 bits; width and height are signed 32-bit fields.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || data_size > 4294967241ull ||
        rgb.size() < std::uint64_t{width} * height * 3)
        return std::unexpected(beyond_format("BMP", width, height));
    try {
        Bytes out;
        out.reserve(54 + data_size);
        out.push_back('B');
        out.push_back('M');
        put_u32le(out, static_cast<std::uint32_t>(54 + data_size));
        put_u16le(out, 0);
        put_u16le(out, 0);
        put_u32le(out, 54);
        put_u32le(out, 40);
        put_u32le(out, width);
        put_u32le(out, height);
        put_u16le(out, 1);
        put_u16le(out, 24);
        put_u32le(out, 0);
        put_u32le(out, static_cast<std::uint32_t>(data_size));
        for (int i = 0; i < 4; ++i) put_u32le(out, 0);
        // The zero fill covers the padding bytes at each row's end; the loop below writes only the
        // pixel bytes.
        out.resize(54 + data_size, 0);
        const std::size_t src_row = std::size_t{width} * 3;
        for (std::uint32_t y = 0; y < height; ++y) {
            // Output row y takes source row height-1-y. For example, with height 3, output row 0
            // is source row 2.
            const std::uint8_t* s = rgb.data() + src_row * (height - 1 - y);
            std::uint8_t* d = out.data() + 54 + row * y;
            for (std::uint32_t x = 0; x < width; ++x) {
                // Swaps red and blue, since BMP stores each pixel as blue, green, red.
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding BMP"));
    }
}

}  // namespace quillory::engine

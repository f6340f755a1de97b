// BMP of our own: 1/4/8-bit palettes, 16/24/32-bit with bit fields, RLE4/RLE8, both row orders.
// Always 8-bit RGB out; pixels that RLE skips stay black.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "decode_formats.hpp"

namespace quillory::engine::codec {

namespace {

// Decodes a BMP file into a NativeImage of packed 8-bit RGB at full size. decode_bmp reads the
// 12-byte core header or the larger Windows headers, then works out the bit-field masks or the
// palette and where the pixels start. It then either expands RLE runs through decode_rle or
// unpacks each padded row by its bit depth. Reader's has() and the has() check before each read
// keep every byte access inside the span. Palette indices past the palette read as black, and so
// do pixels that RLE never writes.
struct Reader {
    std::span<const std::uint8_t> b;
    // Compares against the remaining length instead of adding pos + n, so a huge count from the
    // file cannot wrap around and pass.
    bool has(std::uint64_t pos, std::uint64_t n) const { return pos <= b.size() && b.size() - pos >= n; }
    std::uint16_t u16(std::size_t p) const { return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8)); }
    std::uint32_t u32(std::size_t p) const {
        return std::uint32_t{b[p]} | (std::uint32_t{b[p + 1]} << 8) | (std::uint32_t{b[p + 2]} << 16) |
               (std::uint32_t{b[p + 3]} << 24);
    }
};

// Turns one bit-field mask into a shift and a width, so any mask can be stretched to an 8-bit
// sample.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m >> shift);  // a mask with holes counts its set bits; close enough
    }
    std::uint8_t operator()(std::uint32_t px) const {
        if (!mask) return 0;
        std::uint32_t v = (px & mask) >> shift;
        // Wide fields keep their top 8 bits. Narrow fields are scaled to 0..255 with rounding: for
        // mask 0x7C00, shift is 10, bits is 5 and max is 31, so v = 16 gives (16*255 + 15) / 31 =
        // 132.
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        std::uint32_t max = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

using Unexpected = std::unexpected<std::string>;

// Runs of palette indices; `put` writes one index at (x, row from the bottom).
bool decode_rle(const Reader& r, std::size_t pos, bool four_bit, std::uint32_t w, std::uint32_t h,
                const std::vector<Rgb>& palette, std::uint8_t* out, bool top_down) {
    std::uint32_t x = 0, y = 0;  // y counts stored rows
    // Writes outside the image are dropped, but x still advances, so a run that spills past the
    // row edge stays aligned with the stream.
    auto put = [&](std::uint8_t index) {
        if (x < w && y < h) {
            Rgb c = index < palette.size() ? palette[index] : Rgb{};
            // Stored rows run bottom-up unless the height was negative; `row` maps stored row y to
            // its output row.
            std::uint32_t row = top_down ? y : h - 1 - y;
            std::uint8_t* p = out + (std::size_t{row} * w + x) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
        ++x;
    };
    for (;;) {
        if (!r.has(pos, 2)) return false;
        std::uint8_t count = r.b[pos], value = r.b[pos + 1];
        pos += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(four_bit ? static_cast<std::uint8_t>(i % 2 ? value & 15 : value >> 4) : value);
            continue;
        }
        // A zero count is an escape: 0 ends the line, 1 ends the bitmap, 2 moves by a (dx, dy)
        // delta, and 3 or more starts a literal run of that many indices.
        switch (value) {
            case 0: x = 0; ++y; break;
            case 1: return true;
            case 2:
                if (!r.has(pos, 2)) return false;
                x += r.b[pos];
                y += r.b[pos + 1];
                pos += 2;
                break;
            default: {
                std::size_t n = value;
                std::size_t len = four_bit ? (n + 1) / 2 : n;
                if (!r.has(pos, len)) return false;
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint8_t byte = r.b[pos + (four_bit ? i / 2 : i)];
                    put(four_bit ? static_cast<std::uint8_t>(i % 2 ? byte & 15 : byte >> 4) : byte);
                }
                // Literal runs are padded to an even byte count. A 4-bit run of 5 indices takes 3
                // bytes plus 1 pad, so pos moves by 4.
                pos += len + (len & 1);
            }
        }
        // Stops once every stored row has been passed, so a stream with no end-of-bitmap marker
        // still counts as complete.
        if (y >= h) return true;
    }
}

}  // namespace

Result decode_bmp(std::span<const std::uint8_t> bytes) {
    Reader r{bytes};
    if (!r.has(0, 18) || bytes[0] != 'B' || bytes[1] != 'M') return Unexpected("not a BMP file");
    std::uint32_t data_offset = r.u32(10);
    std::uint32_t header = r.u32(14);
    // Header sizes below 40 bytes are the core form; only the 12-byte one is accepted there.
    if (header < 12 || !r.has(14, header)) return Unexpected("truncated BMP header");

    std::int64_t width, height;
    std::uint16_t bpp;
    std::uint32_t compression = kRgb, colors_used = 0;
    // The core header holds unsigned 16-bit sizes and no compression field. The larger headers
    // hold signed 32-bit sizes, where a negative height marks top-down rows.
    bool core = header < 40;
    if (core) {
        if (header != 12) return Unexpected("unsupported BMP header");
        width = r.u16(18);
        height = r.u16(20);
        bpp = r.u16(24);
    } else {
        width = static_cast<std::int32_t>(r.u32(18));
        height = static_cast<std::int32_t>(r.u32(22));
        bpp = r.u16(28);
        compression = r.u32(30);
        colors_used = r.u32(46);
    }
    bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0 || height <= 0) return Unexpected("invalid BMP size");
    auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    bool rle = compression == kRle8 || compression == kRle4;
    bool fields = compression == kBitfields || compression == kAlphaBitfields;
    if (compression != kRgb && !rle && !fields) return Unexpected("unsupported BMP compression " + std::to_string(compression));
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4) ||
        (fields && bpp != 16 && bpp != 32))
        return Unexpected("BMP compression does not match its bit depth");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Unexpected("unsupported BMP bit depth " + std::to_string(bpp));
    // check_size may answer an error text for the 3-channel image; that text ends the decode.
    if (auto too_big = check_size(w, h, 3)) return Unexpected(*too_big);

    std::size_t after_header = 14 + header;
    Channel red, green, blue;
    if (fields) {
        // Headers of 52 bytes or more hold the masks at file offset 54, inside themselves. A
        // 40-byte header is followed by 12 bytes of masks, or 16 with alpha, and the palette or
        // pixels come after them.
        std::size_t at = header >= 52 ? 54 : after_header;
        if (!r.has(at, 12)) return Unexpected("truncated BMP bit fields");
        red = Channel(r.u32(at));
        green = Channel(r.u32(at + 4));
        blue = Channel(r.u32(at + 8));
        if (header < 52) after_header += compression == kAlphaBitfields ? 16 : 12;
    } else if (bpp == 16) {
        // Without explicit fields, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8, with the
        // top bits unused.
        red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    } else if (bpp == 32) {
        red = Channel(0xFF0000), green = Channel(0xFF00), blue = Channel(0xFF);
    }

    std::vector<Rgb> palette;
    std::uint64_t pixels_at = data_offset;
    if (bpp <= 8) {
        // colors_used limits the palette only when it is nonzero and below 2^bpp. Core entries are
        // 3 bytes (B, G, R) and the others 4 bytes.
        std::size_t entries = colors_used && colors_used < (1u << bpp) ? colors_used : (1u << bpp);
        std::size_t entry = core ? 3 : 4;
        // A pixel offset that names the end of the header, where the palette begins, means the pixels
        // after the whole palette, as other readers take it; read there, the palette would pass for pixels.
        if (data_offset == after_header)
            pixels_at = after_header + std::uint64_t{colors_used ? colors_used : (1u << bpp)} * entry;
        // Reading stops at the end of the file, so a short palette is kept as far as it goes; only
        // a palette with no entry at all is refused.
        for (std::size_t i = 0; i < entries && r.has(after_header + i * entry, 3); ++i) {
            std::size_t p = after_header + i * entry;
            palette.push_back({bytes[p + 2], bytes[p + 1], bytes[p]});
        }
        if (palette.empty()) return Unexpected("BMP palette missing");
    }

    NativeImage out;
    out.full_width = w;
    out.full_height = h;
    Image& img = out.image;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.bytes_per_sample = 1;
    size_pixel_buffer(img.data, std::size_t{w} * h * 3);
    std::uint8_t* dst = img.data.data();

    if (rle) {
        // A zero-length check confirms the pixel offset lies within the file before it is narrowed
        // to size_t.
        if (!r.has(pixels_at, 0) ||
            !decode_rle(r, static_cast<std::size_t>(pixels_at), compression == kRle4, w, h, palette, dst, top_down))
            return Unexpected("corrupt or truncated BMP RLE data");
        return out;
    }
    // Rows are padded to a multiple of 4 bytes. For example, w = 5 at 24 bits gives (120 + 31) /
    // 32 * 4 = 16 bytes.
    std::uint64_t stride = ((std::uint64_t{w} * bpp + 31) / 32) * 4;
    if (!r.has(pixels_at, stride * h)) return Unexpected("truncated BMP pixel data");
    for (std::uint32_t y = 0; y < h; ++y) {
        // Output rows go top to bottom, so bottom-up files read stored row h-1-y.
        const std::uint8_t* row = bytes.data() + pixels_at + stride * (top_down ? y : h - 1 - y);
        std::uint8_t* d = dst + std::size_t{y} * w * 3;
        switch (bpp) {
            case 1:
            case 4:
            case 8: {
                unsigned per_byte = 8 / bpp, mask = (1u << bpp) - 1;
                for (std::uint32_t x = 0; x < w; ++x) {
                    // Packed indices fill each byte from its top bits down. At 4 bits, x = 3 reads
                    // the low nibble of row[1].
                    unsigned shift = (per_byte - 1 - x % per_byte) * bpp;
                    unsigned index = (row[x / per_byte] >> shift) & mask;
                    Rgb c = index < palette.size() ? palette[index] : Rgb{};
                    d[3 * x] = c.r, d[3 * x + 1] = c.g, d[3 * x + 2] = c.b;
                }
                break;
            }
            case 24:
                for (std::uint32_t x = 0; x < w; ++x)
                    d[3 * x] = row[3 * x + 2], d[3 * x + 1] = row[3 * x + 1], d[3 * x + 2] = row[3 * x];
                break;
            case 16:
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::uint32_t px = row[2 * x] | (row[2 * x + 1] << 8);
                    d[3 * x] = red(px), d[3 * x + 1] = green(px), d[3 * x + 2] = blue(px);
                }
                break;
            case 32:
                for (std::uint32_t x = 0; x < w; ++x) {
                    // The byte offset of the row is recovered so that Reader's little-endian u32
                    // can read each pixel.
                    std::uint32_t px = r.u32(static_cast<std::size_t>(row - bytes.data()) + 4 * x);
                    d[3 * x] = red(px), d[3 * x + 1] = green(px), d[3 * x + 2] = blue(px);
                }
                break;
        }
    }
    return out;
}

}  // namespace quillory::engine::codec

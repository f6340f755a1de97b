// Single-frame GIF: the exact palette when the picture has at most 256 colours, NeuQuant otherwise.
#include <algorithm>
#include <vector>

#include "encode_common.hpp"
#include "encode_lzw.hpp"
#include "neuquant.hpp"

namespace quillory::engine {
namespace {

// Passed to NeuQuant as its sample factor on the quantised path.
constexpr int kSampleFactor = 5;

std::uint32_t colour_at(const std::uint8_t* p) {
    // Packs red into bits 16–23, green into 8–15 and blue into 0–7, so numeric order sorts by red,
    // then green, then blue.
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// Open-addressing set of 24-bit colours that gives up past 256 entries.
class SmallColourSet {
public:
    // Linear probing from the hash slot. A colour already present returns true even at 256
    // entries. A new 257th colour returns false and is not stored.
    bool insert(std::uint32_t c) {  // false once the set would exceed 256 colours
        std::uint32_t i = hash(c);
        while (slots_[i] != kEmpty) {
            if (slots_[i] == c) return true;
            i = (i + 1) & (kSlots - 1);
        }
        if (count_ == 256) return false;
        slots_[i] = c;
        ++count_;
        return true;
    }
    std::vector<std::uint32_t> sorted() const {
        std::vector<std::uint32_t> out;
        for (auto s : slots_)
            if (s != kEmpty) out.push_back(s);
        std::sort(out.begin(), out.end());  // R, then G, then B: the packed order
        return out;
    }

private:
    // With 1024 slots and at most 256 used, there is always an empty slot, so probing stops.
    // kEmpty cannot equal a 24-bit colour.
    static constexpr std::uint32_t kSlots = 1024, kEmpty = 0xFFFFFFFF;
    // Keeps the top 10 bits of the product, giving a slot in 0..1023.
    static std::uint32_t hash(std::uint32_t c) { return (c * 2654435761u) >> 22; }
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(kSlots, kEmpty);
    int count_ = 0;
};

struct Palette {
    std::vector<std::uint32_t> colours;  // 0xRRGGBB
    Bytes indices;                       // one per pixel
};

// `colours` must be sorted and hold every pixel colour, so lower_bound finds each colour's exact
// position. That position fits a byte because there are at most 256 colours. A run of equal
// colours reuses the last index.
Palette exact_palette(std::span<const std::uint8_t> rgb, std::size_t pixels, const std::vector<std::uint32_t>& colours) {
    Palette p;
    p.colours = colours;
    p.indices.resize(pixels);
    // No 24-bit colour equals 0xFFFFFFFF, so the first pixel always searches.
    std::uint32_t last = 0xFFFFFFFF;
    std::uint8_t last_index = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t c = colour_at(&rgb[i * 3]);
        if (c != last) {
            last = c;
            last_index = static_cast<std::uint8_t>(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin());
        }
        p.indices[i] = last_index;
    }
    return p;
}

Palette quantised_palette(std::span<const std::uint8_t> rgb, std::size_t pixels) {
    const NeuQuant nq(rgb.first(pixels * 3), kSampleFactor);
    Palette p;
    for (int i = 0; i < NeuQuant::kSize; ++i) {
        const auto c = nq.colour(i);
        p.colours.push_back(std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]);
    }
    p.indices.resize(pixels);
    // Photos repeat colours a lot; a direct-mapped cache saves most of the searches.
    std::vector<std::uint32_t> cache_key(1 << 16, 0xFFFFFFFF);
    std::vector<std::uint8_t> cache_index(1 << 16);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* px = &rgb[i * 3];
        const std::uint32_t c = colour_at(px);
        // The top 16 bits of the product pick one of the 65536 cache slots. A slot is refilled
        // whenever a different colour maps to it.
        const std::uint32_t slot = (c * 2654435761u) >> 16;
        if (cache_key[slot] != c) {
            cache_key[slot] = c;
            cache_index[slot] = static_cast<std::uint8_t>(nq.index_of(px[0], px[1], px[2]));
        }
        p.indices[i] = cache_index[slot];
    }
    return p;
}

}  // namespace

std::expected<Bytes, std::string> encode_rgb_gif(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height) {
    const std::size_t pixels = std::size_t{width} * height;
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || rgb.size() < pixels * 3)
        return std::unexpected(beyond_format("GIF", width, height));
    try {
        SmallColourSet set;
        bool few = true;
        // Stops at the first colour the set refuses. `few` then picks the exact or the quantised
        // palette.
        for (std::size_t i = 0; i < pixels && few; ++i) few = set.insert(colour_at(&rgb[i * 3]));
        const Palette palette = few ? exact_palette(rgb, pixels, set.sorted()) : quantised_palette(rgb, pixels);

        // `bits` is the smallest value, at least 1, with 2^bits >= palette size. For example, 5
        // colours give 3 bits and an 8-entry table whose last 3 entries are padded with black.
        int bits = 1;
        while ((std::size_t{1} << bits) < palette.colours.size()) ++bits;

        Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
        out.reserve(pixels / 2 + 1024);
        put_u16le(out, width);
        put_u16le(out, height);
        // 0x80 with a size field of 0 declares a global table of 2 entries.
        out.insert(out.end(), {0x80, 0, 0});        // 2-entry global table, background 0, no aspect
        out.insert(out.end(), {0, 0, 0, 0, 0, 0});  // the global table: black twice
        out.insert(out.end(), {0x21, 0xF9, 0x04, 0x08, 0, 0, 0, 0});  // disposal 2, no delay, opaque
        out.push_back(0x2C);
        put_u16le(out, 0);
        put_u16le(out, 0);
        put_u16le(out, width);
        put_u16le(out, height);
        // The size field holds bits-1, declaring the 2^bits entries written below.
        out.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));  // local table, not interlaced
        for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
            const std::uint32_t c = i < palette.colours.size() ? palette.colours[i] : 0;
            out.insert(out.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c)});
        }
        // GIF's minimum code size is at least 2, so a 1-bit palette is still coded with 2.
        lzw_gif(palette.indices, std::max(2, bits), out);
        // The 0x3B trailer ends the file.
        out.push_back(0x3B);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding GIF"));
    }
}

}  // namespace quillory::engine

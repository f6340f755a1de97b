// Bounds-checked access to a raw EXIF block (TIFF header onward, optional "Exif\0\0" in front).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillory::engine::exif_raw {

inline constexpr std::size_t kMaxEntries = 512;

struct Header {
    std::size_t base = 0;  // position of the TIFF header in the block
    bool little = true;
};

// Steps shared by every walk: prefix skip, byte-order mark, 8 header bytes inside.
std::optional<Header> read_header(std::span<const std::uint8_t> block);

inline bool inside(std::span<const std::uint8_t> b, std::size_t pos, std::size_t n) {
    return pos <= b.size() && b.size() - pos >= n;
}

inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t pos, bool little) {
    return little ? static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8))
                  : static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
}

inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t pos, bool little) {
    std::uint32_t v0 = b[pos], v1 = b[pos + 1], v2 = b[pos + 2], v3 = b[pos + 3];
    return little ? (v0 | (v1 << 8) | (v2 << 16) | (v3 << 24)) : ((v0 << 24) | (v1 << 16) | (v2 << 8) | v3);
}

inline void put16(std::span<std::uint8_t> b, std::size_t pos, bool little, std::uint16_t v) {
    b[pos + (little ? 0 : 1)] = static_cast<std::uint8_t>(v);
    b[pos + (little ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::span<std::uint8_t> b, std::size_t pos, bool little, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[pos + (little ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Nested data judged for a location (EXIF in Photoshop resources or a thumbnail, the XMP and Photoshop
// values of a directory) within one outermost call on this thread. Entries of a crafted block can share
// one nested value, level after level, so that judging every path would take without end; past the
// budget, what is left counts as holding a location. One object per level judged.
class NestedBudget {
public:
    NestedBudget();
    ~NestedBudget();
    NestedBudget(const NestedBudget&) = delete;
    NestedBudget& operator=(const NestedBudget&) = delete;
    // No more nested data may be judged in this call.
    bool spent() const { return spent_; }

private:
    bool spent_ = false;
};

// The raw-walk answers used when the EXIF reader has nothing.
std::optional<std::string> date_from_block(std::span<const std::uint8_t> block);
std::uint16_t orientation_from_block(std::span<const std::uint8_t> block);

// Unit size of a TIFF field type; unknown types count as 1.
std::uint64_t unit_size(std::uint16_t type);

}  // namespace quillory::engine::exif_raw

namespace quillory::engine {

// The display text of a DateTimeOriginal given as the bytes of its ASCII field.
std::string date_display_text(std::string_view raw);

}  // namespace quillory::engine

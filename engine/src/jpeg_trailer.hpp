// What follows a JPEG's image: the further images of a multi-picture file (listed in the APP2 "MPF"
// index of the first image) or appended one after another, and any other data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "jpeg_segments.hpp"

namespace quillory::engine::jpeg {

inline constexpr std::uint8_t kApp2 = 0xE2;
inline constexpr std::uint8_t kApp13 = 0xED;

// The MP index of the first image: entries of 16 bytes (attribute, size, offset from the index's TIFF
// header, 0 for the first image, two dependent entry numbers).
struct MpIndex {
    const std::uint8_t* contents = nullptr;  // the APP2 segment's contents, to find it again in a layout
    std::size_t header = 0;                  // file position of the TIFF header
    std::size_t entries = 0;                 // file position of the first entry
    std::uint32_t count = 0;
    bool little = true;
};

struct TrailerPart {
    std::size_t begin = 0;  // file positions
    std::size_t end = 0;
    bool image = false;  // a JPEG image (SOI first) that the index lists or that follows the one before
};

struct Trailer {
    std::size_t begin = 0;           // just after the first image's EOI; the file's size when nothing follows
    std::vector<TrailerPart> parts;  // in file order, covering everything from `begin` to the end
    std::optional<MpIndex> index;
};

// `layout` is what parse gave for `file`.
Trailer find_trailer(std::span<const std::uint8_t> file, const Layout& layout);

// After `written` (the edited layout of the file whose trailer began at `old_first_length`) was written
// to `out` with the same data after the image: the first image's size in the index and the offsets of the
// later images, so that each entry still finds its image.
void move_mp_entries(std::span<std::uint8_t> out, const Layout& written, const MpIndex& old_index,
                     std::size_t old_first_length);

}  // namespace quillory::engine::jpeg

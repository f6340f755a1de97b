// JPEG container editor: the marker segments before the scan, and the image data left untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillory/engine/types.hpp"

namespace quillory::engine::jpeg {

inline constexpr std::uint8_t kApp0 = 0xE0;
inline constexpr std::uint8_t kApp1 = 0xE1;
inline constexpr std::uint8_t kSos = 0xDA;
// Largest contents of one segment (its 16-bit length counts itself).
inline constexpr std::size_t kMaxSegmentContents = 65533;

inline constexpr std::string_view kExifPrefix{"Exif\0\0", 6};

struct Segment {
    std::uint8_t marker = 0;
    std::span<const std::uint8_t> contents;  // after the length field
    bool standalone = false;                 // a marker without length or contents (RSTn, TEM)

    bool starts_with(std::string_view prefix) const;
};

// A parsed file. Segment contents point into the parsed bytes or into `storage`,
// so the source bytes must outlive the layout.
struct Layout {
    std::vector<Segment> segments;            // in file order, SOI excluded
    std::span<const std::uint8_t> image_data;  // from the first SOS marker (or EOI) to the end
    std::vector<Bytes> storage;                // contents of inserted segments
};

// None when the bytes are not a JPEG file: no SOI, a segment running past the end, or no marker after
// a segment. Bytes between segments that are not a marker are passed over (and left out when written).
std::optional<Layout> parse(std::span<const std::uint8_t> file);

// Where the EXIF block (its TIFF header) of a segment begins, or none when readers do not take it for
// EXIF: an APP1 segment whose "Exif\0" (in any case) comes after up to 4 bytes of other data and is
// followed by one more byte of any value.
std::optional<std::size_t> exif_block_start(const Segment& s);

// The segments inside the image data up to its EOI (those between the scans of a progressive image),
// SOS segments left out; as far as they can be read.
std::vector<Segment> segments_between_scans(std::span<const std::uint8_t> image_data);

// The first APP1 segment whose contents begin with "Exif\0\0", or none.
const Segment* find_exif(const Layout& layout);

// Removes every APP1 "Exif" segment and inserts one holding `block` right after SOI, or after
// a leading JFIF APP0 segment. False (layout unchanged) when the block does not fit one segment.
bool replace_exif(Layout& layout, std::span<const std::uint8_t> block);

// SOI, every segment (marker, big-endian length, contents), then the image data.
Bytes write(const Layout& layout);

// Length of the image data up to and including its EOI marker (scans, the segments between them, the
// entropy-coded data); none when it never comes to an EOI. What follows is data after the image.
std::optional<std::size_t> image_data_length(std::span<const std::uint8_t> image_data);

// Length of everything `write` puts before the image data.
std::size_t written_head_length(const Layout& layout);

}  // namespace quillory::engine::jpeg

// Location data in bytes whose structure is not known (data after a JPEG's end, a Photoshop resource
// block): EXIF blocks found by their "Exif\0\0" header and XMP packets found by their root element.
// Edits never change a length, so whatever holds the bytes keeps its offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillory::engine::location_scan {

// EXIF headers judged in one region, and the bytes of each block (no JPEG segment holds more).
inline constexpr std::size_t kMaxExifBlocks = 256;
inline constexpr std::size_t kMaxExifBlock = 65533;

struct Finding {
    bool exif = false;      // an EXIF block (TIFF header onward) with a location; else an XMP packet
    std::size_t begin = 0;  // in the region scanned
    std::size_t end = 0;
};

// Every EXIF block with a location (unless `exif_blocks` is false) and every XMP packet with a location in
// `region`. An XMP packet ends at its closing root tag, or at the first byte that UTF-8 text never holds
// (0x00, 0xFE, 0xFF), so it never runs across a JPEG marker. None when the region holds more EXIF headers
// than are judged: it may hold a location that cannot be removed in place.
std::optional<std::vector<Finding>> find(std::span<const std::uint8_t> region, bool exif_blocks = true);

// Each finding blanked in place: the EXIF block's GPS data and its XMP; the packet turned into an empty
// one padded with spaces.
void blank(std::span<std::uint8_t> region, const std::vector<Finding>& findings);

// A whole XMP packet (as an XMP segment holds it) replaced by an empty packet padded with spaces, or by
// spaces alone when the empty packet does not fit.
void blank_packet(std::span<std::uint8_t> packet);

}  // namespace quillory::engine::location_scan

// Location data in bytes whose structure is not known (data after a JPEG's end, a Photoshop resource
// block): EXIF blocks found by their "Exif\0\0" header, XMP packets found by their root element, and the
// location atoms of a video (QuickTime "\xA9xyz", 3GPP "loci") that phones append to a motion photo.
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
    enum class Kind { Exif, Xmp, Atom } kind = Kind::Xmp;  // an EXIF block (TIFF header onward) with a
                                                           // location, an XMP packet with one, a whole atom
    std::size_t begin = 0;                                 // in the region scanned
    std::size_t end = 0;
};

// Every EXIF block with a location and every location atom (unless `exif_blocks` is false), and every XMP
// packet with a location in `region`. An atom counts only when its size field before it fits the region. An XMP packet ends at its closing root tag, or at the first byte that UTF-8 text never holds
// (0x00, 0xFE, 0xFF), so it never runs across a JPEG marker. None when the region holds more EXIF headers
// than are judged: it may hold a location that cannot be removed in place.
std::optional<std::vector<Finding>> find(std::span<const std::uint8_t> region, bool exif_blocks = true);

// Each finding blanked in place: the EXIF block's GPS data and its XMP; the packet's location
// properties (xmp::remove_location_in_place); the atom turned into a "free" atom of zeros, which video readers pass over.
void blank(std::span<std::uint8_t> region, const std::vector<Finding>& findings);

// A whole XMP packet (as an XMP segment holds it) replaced by an empty packet padded with spaces, or by
// spaces alone when the empty packet does not fit.
void blank_packet(std::span<std::uint8_t> packet);

}  // namespace quillory::engine::location_scan

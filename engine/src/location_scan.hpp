// Location data in bytes whose structure is not known (data after a JPEG's end, bytes of Photoshop data
// outside its resources): EXIF blocks found by their "Exif\0\0" header, XMP packets found by their root
// element, and the location atoms of a video that phones append to a motion photo; and the GPS records
// of GoPro data.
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
    // An EXIF block (TIFF header onward) with a location, an XMP packet with one, a whole atom, a GoPro
    // GPS record (header and data).
    enum class Kind { Exif, Xmp, Atom, Gpmf } kind = Kind::Xmp;
    std::size_t begin = 0;  // in the region scanned
    std::size_t end = 0;
};

// Every EXIF block with a location and every location atom (QuickTime "\xA9xyz", 3GPP "loci", and the
// "ilst" items of location keys in a "keys" atom) unless `exif_blocks` is false, and every XMP packet with
// a location in `region`. An atom counts only when its size field before it fits the region. An XMP packet
// ends at its closing root tag, or at the first byte that UTF-8 text never holds (0x00, 0xFE, 0xFF), so it
// never runs across a JPEG marker. None when the region holds more EXIF headers than are judged: it may hold
// a location that cannot be removed in place.
std::optional<std::vector<Finding>> find(std::span<const std::uint8_t> region, bool exif_blocks = true);

// The GPS records (keys "GPS*", "GLPI", "GPRI") of GoPro GPMF data (as an APP6 "GoPro\0" segment holds
// it after its header), nested containers included.
std::vector<Finding> find_gpmf(std::span<const std::uint8_t> gpmf);

// Each finding blanked in place: the EXIF block's GPS data and its XMP; the packet's location properties
// (xmp::remove_location_in_place); the atom turned into a "free" atom of zeros, which video readers pass
// over; the GPMF record renamed "FREE", its data zeros, so readers step over it as before.
void blank(std::span<std::uint8_t> region, const std::vector<Finding>& findings);

}  // namespace quillory::engine::location_scan

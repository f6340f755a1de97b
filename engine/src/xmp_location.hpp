// Location properties of an XMP packet: whether it has any, and the packet without them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillory::engine::xmp {

struct Verdict {
    bool location = false;      // a location property; for a packet that cannot be parsed, any
                                // location word in its text (or text that is not 8-bit)
    std::string extended_guid;  // xmpNote:HasExtendedXMP: the GUID of the extension that continues it
};

// A property carries a location when a name on its path (struct fields included) begins with "gps" or
// holds "latitude", "longitude" or "altitude", in any case and any namespace (exif:GPSLatitude,
// drone-dji:GpsLongitude, Camera:Latitude, drone-dji:AbsoluteAltitude), or is a Darwin Core coordinate
// (dwc:verbatimCoordinates, dwc:footprintWKT, the elevations). The exposure latitudes of EXIF
// (exifEX:ISOSpeedLatitudeyyy) are no location, and neither are place names (photoshop:City,
// Iptc4xmpCore:Location). Safe from any thread.
Verdict inspect(std::string_view packet);

// The local name (after the namespace prefix) carries a location by the rule above.
bool location_name(std::string_view local_name);

// The packet without its location properties, everything else kept (keywords, ratings, motion-photo
// offsets, the extended XMP's GUID). The same bytes when it has none. Each location property is
// blanked where it lies: its element or its attribute turned into spaces, which XMP takes as padding,
// and a struct or array that only held locations goes with them; the packet keeps its length. A packet
// that cannot be blanked so (not UTF-8, not the XML shape of a packet) but that the XMP toolkit parses
// is written again without them, padded to its length when that fits: only then can the answer be
// longer. A packet that cannot be parsed at all becomes an empty packet padded to its length.
std::string without_location(std::string_view packet);

// The packet without its xmpNote:HasExtendedXMP, blanked in place (the same length), for a packet
// whose extension goes; the same bytes where it cannot be blanked.
std::string without_extension_note(std::string_view packet);

// without_location written over the packet; where the answer would be longer, the empty packet
// instead. True when a byte changed.
bool remove_location_in_place(std::span<std::uint8_t> packet);

// A packet of exactly `size` bytes that holds no property (spaces alone when too short for one).
std::string empty_packet(std::size_t size, bool wrapper = true);

}  // namespace quillory::engine::xmp

// Whether an XMP packet carries a location, decided from the packet as the EXIF reader parses it.
#pragma once

#include <string>
#include <string_view>

namespace quillory::engine::xmp {

struct Verdict {
    bool location = false;       // a location property; for a packet the reader cannot parse, any
                                 // location word in its text (or text that is not 8-bit)
    std::string extended_guid;   // xmpNote:HasExtendedXMP: the GUID of the extension that continues it
};

// A property carries a location when a name on its path (struct fields included) begins with "gps" or
// holds "latitude", "longitude" or "altitude", in any case and any namespace: exif:GPSLatitude,
// drone-dji:GpsLongitude, Camera:Latitude, drone-dji:AbsoluteAltitude. Safe from any thread.
Verdict inspect(std::string_view packet);

// The local name (after the namespace prefix) carries a location by the rule above.
bool location_name(std::string_view local_name);

}  // namespace quillory::engine::xmp

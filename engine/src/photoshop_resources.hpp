// Location data in Photoshop image resources ("8BIM" blocks), as an APP13 segment or TIFF tag 34377
// holds them: GPS in their EXIF (0x0422, 0x0423) and location properties in their XMP (0x0424). Every
// other resource, IPTC (0x0404) with its City among them, is kept as it is.
#pragma once

#include <cstdint>
#include <span>

namespace quillory::engine::photoshop {

// Some resource holds a location. `resources` may begin with the APP13 identifier "Photoshop 3.0\0".
// Bytes that are not a list of resources hold one when an XMP packet with a location is found in them
// by its root element. Safe from any thread.
bool has_location(std::span<const std::uint8_t> resources);

// Each location blanked where it lies: the EXIF block's GPS data, the XMP packet's location properties;
// every length and offset holds. True when a byte changed.
bool remove_location(std::span<std::uint8_t> resources);

}  // namespace quillory::engine::photoshop

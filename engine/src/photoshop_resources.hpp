// Location data in Photoshop image resources ("8BIM" blocks), as an APP13 segment or TIFF tag 34377
// holds them: GPS in their EXIF (0x0422, 0x0423) and location properties in their XMP (0x0424). Every
// other resource, IPTC (0x0404) with its City among them, is kept as it is.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quillory::engine::photoshop {

// Some resource holds a location. `resources` may begin with the APP13 identifier "Photoshop 3.0\0".
// Resources are read as readers read them, from the start up to the first bytes that are not one; a
// list that begins further on is read from its first "8BIM". Bytes outside any resource hold a location
// when an XMP packet with one is found in them by its root element. Safe from any thread.
bool has_location(std::span<const std::uint8_t> resources);

// The EXIF blocks (resources 0x0422, 0x0423) that hold a location, as positions in `resources`.
std::vector<std::pair<std::size_t, std::size_t>> exif_with_location(std::span<const std::uint8_t> resources);

// Each location blanked where it lies: the EXIF block's GPS data, the XMP packet's location properties;
// every length and offset holds. True when a byte changed.
bool remove_location(std::span<std::uint8_t> resources);

}  // namespace quillory::engine::photoshop

// The XMP segments of a JPEG image: main packets (APP1 "http://ns.adobe.com/xap/1.0/\0", and APP1
// segments that readers take for XMP) and their extended XMP (APP1 "http://ns.adobe.com/xmp/extension/\0"
// chunks: GUID, full length, offset, part of the packet), and their location properties.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jpeg_segments.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::engine::xmp_jpeg {

// Some main packet or extension of the image holds a location (or cannot be parsed and may).
bool has_location(const std::vector<jpeg::Segment>& segments);

struct Edit {
    bool changed = false;                                 // bytes were written in place
    std::vector<std::pair<std::size_t, Bytes>> replaced;  // segment index, its new contents
    std::vector<std::size_t> dropped;                     // segment indexes that go
};

// The location properties of the image's XMP removed, everything else kept. Packets are blanked in place
// in `bytes`, which the segments' contents point into. An extension is blanked in place too, each chunk
// keeping its length; since its GUID is the MD5 of the extension, the new MD5 is written in every chunk
// and in the main packet that names it, so readers still join the two. An extension that cannot be
// blanked so (chunks that do not fit together, a packet that is not plain XML) goes whole, and the main
// packet no longer names it. A main packet that had to be written again longer is replaced.
// `in_place` (an image after the first, whose length others count on): nothing is replaced or dropped;
// such a packet becomes an empty one, such an extension spaces.
Edit remove_location(std::span<std::uint8_t> bytes, const std::vector<jpeg::Segment>& segments,
                     bool in_place);

// The MD5 of the bytes as 32 upper-case hexadecimal digits, as extended XMP names its packet.
std::string md5_hex(std::string_view bytes);

}  // namespace quillory::engine::xmp_jpeg

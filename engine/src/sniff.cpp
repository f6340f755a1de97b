// Classifies a buffer by its first 12 bytes.
#include <cstring>

#include "quillory/engine/intake.hpp"

namespace quillory::engine {
namespace {

bool at(std::span<const std::uint8_t> b, std::size_t off, const char* sig, std::size_t len) {
    return std::memcmp(b.data() + off, sig, len) == 0;
}

}  // namespace

MediaKind sniff_kind(std::span<const std::uint8_t> b) {
    if (b.size() < 12) return MediaKind::Other;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return MediaKind::Jpeg;
    if (at(b, 0, "\x89PNG", 4)) return MediaKind::Png;
    if (at(b, 0, "RIFF", 4) && at(b, 8, "WEBP", 4)) return MediaKind::WebP;
    if (at(b, 0, "II\x2A\x00", 4) || at(b, 0, "MM\x00\x2A", 4)) return MediaKind::Tiff;
    if (at(b, 0, "BM", 2)) return MediaKind::Bmp;
    if (at(b, 0, "PK\x03\x04", 4)) return MediaKind::Zip;
    if (at(b, 4, "ftyp", 4)) {
        static constexpr const char* kStillBrands[] = {"heic", "heix", "heim", "heis", "hevc", "mif1", "msf1", "avif"};
        for (const char* brand : kStillBrands) {
            if (at(b, 8, brand, 4)) return MediaKind::Heic;
        }
        return MediaKind::Video;
    }
    return MediaKind::Other;
}

}  // namespace quillory::engine

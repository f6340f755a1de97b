#include "exif_container.hpp"

#include <cstring>
#include <string_view>

#include "byte_reading.hpp"
#include "heic_internal.hpp"

namespace quillory::engine {

namespace {

using bytes::big32;
using bytes::little32;

bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view magic) {
    return b.size() >= at && b.size() - at >= magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// Chunks: length (4, big-endian), type (4), data, CRC (4). The eXIf chunk may follow the image data.
std::optional<ContainerExif> png_exif(std::span<const std::uint8_t> file) {
    std::size_t pos = 8;
    while (file.size() - pos >= 12) {
        std::uint64_t length = big32(file, pos);
        if (length > file.size() - pos - 12) return std::nullopt;
        if (starts(file, pos + 4, "eXIf")) return ContainerExif{file.subspan(pos + 8, length), std::nullopt};
        if (starts(file, pos + 4, "IEND")) return std::nullopt;
        pos += 12 + length;
    }
    return std::nullopt;
}

// RIFF chunks after "RIFF", size, "WEBP": fourcc, size (4, little-endian), data padded to an even length.
std::optional<ContainerExif> webp_exif(std::span<const std::uint8_t> file) {
    std::size_t pos = 12;
    while (file.size() - pos >= 8) {
        std::uint64_t length = little32(file, pos + 4);
        if (length > file.size() - pos - 8) return std::nullopt;
        if (starts(file, pos, "EXIF")) return ContainerExif{file.subspan(pos + 8, length), std::nullopt};
        pos += 8 + length + (length & 1);
        if (pos > file.size()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ContainerExif> container_exif(std::span<const std::uint8_t> file) {
    if (starts(file, 0, "\x89PNG\r\n\x1A\n")) return png_exif(file);
    if (starts(file, 0, "RIFF") && starts(file, 8, "WEBP")) return webp_exif(file);
    // A classic TIFF is laid out as an EXIF block is (BigTIFF, 43, is not).
    if (starts(file, 0, std::string_view{"II*\0", 4}) || starts(file, 0, std::string_view{"MM\0*", 4}))
        return ContainerExif{file, std::nullopt};
    if (starts(file, 4, "ftyp")) {
        auto item = heif_exif_block(file);
        if (!item) return std::nullopt;
        return ContainerExif{{}, std::move(item)};
    }
    return std::nullopt;
}

}  // namespace quillory::engine

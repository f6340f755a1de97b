// Photo decoding: every supported input type to upright 8-bit RGB, HEIC through libheif.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

std::expected<DecodedPhoto, std::string> load_photo(const std::filesystem::path& path);

struct HeicPicture {
    Bytes rgb;  // width * height * 3, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Error texts carry no path ("heic read: ...", "heic decode: ...").
std::expected<HeicPicture, std::string> decode_heic(std::span<const std::uint8_t> bytes);

// Whether the EXIF Orientation is applied on top of the decoded pixels. Not for Heic: libheif already
// applies the container's rotation and mirroring, which phones repeat in the EXIF Orientation.
bool orientation_applies(MediaKind kind);

// Turns and flips an image of any pixel type by an EXIF orientation; values outside 2 to 8 leave it as is.
Image apply_orientation(Image image, std::uint16_t orientation);

// A decode in the source's own pixel type, for thumbnails and previews.
struct ImageDecodeOptions {
    // Given the full stored size, the smallest size still acceptable; a JPEG is then decoded at the
    // strongest DCT reduction (1/2, 1/4, 1/8) that stays at or above it. Empty: full size.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)> min_size;
};
struct NativeImage {
    Image image;                  // 8- or 16-bit samples, 1 to 4 channels, as stored (not turned)
    std::uint32_t full_width = 0;   // stored size before any reduction
    std::uint32_t full_height = 0;
    std::uint32_t reduction = 1;    // a JPEG's DCT reduction n: the picture is full size / n, rounded up
};
// Decodes any non-HEIC photo kind (and HEIC as 8-bit RGB). Errors are "{path}: {cause}"
// except the HEIC texts, which carry no path.
std::expected<NativeImage, std::string> decode_native(std::span<const std::uint8_t> bytes,
                                                      const std::filesystem::path& path,
                                                      const ImageDecodeOptions& options = {});

// Reads a whole regular file; the error is "{path}: {OS error text}", or "{path}: not a regular file"
// for a FIFO, a device or a folder, which are refused without waiting on them.
std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path);

// The first `count` bytes of a regular file (fewer when it is shorter); errors as read_whole_file.
std::expected<Bytes, std::string> read_file_head(const std::filesystem::path& path, std::size_t count);

}  // namespace quillory::engine

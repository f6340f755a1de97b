// A photo file's stored pixel count read from its header, for estimating memory before decoding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillory::engine {

// Width x height from the frame header of a JPEG file; none for a file that cannot be read or holds no
// frame header before its first scan.
std::optional<std::uint64_t> jpeg_pixel_count(const std::filesystem::path& path);

// The same for every photo kind: JPEG, PNG (IHDR), WebP (canvas), BMP, TIFF (first directory) and
// HEIF (primary image) headers; none for a file that is none of them or whose header cannot be read.
std::optional<std::uint64_t> stored_pixel_count(const std::filesystem::path& path);

// The same for a file already open, read from its start; the descriptor's offset is left anywhere.
std::optional<std::uint64_t> stored_pixel_count(int fd);

}  // namespace quillory::engine

// Grid thumbnails and preview JPEGs made from photo files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

struct Thumbnail {
    Bytes jpeg;
    std::optional<std::string> date_taken;
    std::uint32_t width = 0;   // full-size photo, upright
    std::uint32_t height = 0;
};

// The size of a w x h picture fitted into a square box (may enlarge).
std::pair<std::uint32_t, std::uint32_t> fit_to_box(std::uint32_t w, std::uint32_t h, std::uint32_t box);

std::expected<Thumbnail, std::string> make_thumbnail(const std::filesystem::path& path, std::uint32_t box);
std::expected<Bytes, std::string> make_preview(const std::filesystem::path& path, std::uint32_t box);

// Converts any pixel type to 8-bit RGB and encodes a baseline JPEG without EXIF.
Bytes encode_preview_jpeg(const Image& image, std::uint8_t quality);

}  // namespace quillory::engine

// The Exif item of a HEIF file as libheif finds it, for the EXIF reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// The TIFF header onward of the primary image's Exif item, or none.
std::optional<Bytes> heif_exif_block(std::span<const std::uint8_t> file);

}  // namespace quillory::engine

// libheif pieces shared by the decoder and the EXIF reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quillory/engine/decode.hpp"
#include "quillory/engine/types.hpp"

struct heif_error;

namespace quillory::engine {

// libheif's error as "CodeName(SubCodeName) message": each name libheif's words, capitalised, run together.
std::string heif_error_text(const heif_error& e);

// The TIFF header onward of the primary image's Exif item, or none.
std::optional<Bytes> heif_exif_block(std::span<const std::uint8_t> file);

// width x 3 x height, computed without overflow, fits the picture's buffer.
bool heic_buffer_fits(const HeicPicture& pic);

}  // namespace quillory::engine

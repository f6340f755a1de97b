// The two LZW dialects of the output formats: TIFF (MSB-first, code width grows one code early)
// and GIF (LSB-first, variable minimum code size).
#pragma once

#include <cstdint>
#include <span>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// One TIFF strip: Clear, codes, EOI, appended to `out`.
void lzw_tiff(std::span<const std::uint8_t> data, Bytes& out);

// The image data of a GIF frame: code stream for `min_code_size` (2 to 8), packed into
// sub-blocks and ended by the zero-length block; appended to `out` after the size byte.
void lzw_gif(std::span<const std::uint8_t> indices, int min_code_size, Bytes& out);

}  // namespace quillory::engine

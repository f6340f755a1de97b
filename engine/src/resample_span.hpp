// Resampling over borrowed pixel memory, so callers holding packed buffers need not wrap them in an Image.
#pragma once

#include <cstdint>
#include <span>

#include "quillory/engine/resample.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::engine {

// `data` holds width x height pixels of `channels` samples, each `bytes_per_sample` (1 or 2) wide.
// Returns the packed result of new_width x new_height pixels of the same type. Throws std::bad_alloc
// when the result (or the pass between the two axes) would exceed kMaxDecodedBytes.
Bytes resample_packed(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                      std::uint8_t channels, std::uint8_t bytes_per_sample, std::uint32_t new_width,
                      std::uint32_t new_height, ResampleFilter filter);

}  // namespace quillory::engine

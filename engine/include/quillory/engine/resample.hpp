// Resampling of packed images: Lanczos3 for outputs, triangle for previews, area averaging for thumbnails.
#pragma once

#include <cstdint>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

enum class ResampleFilter : std::uint8_t { Lanczos3, Triangle, Area };

// Resizes to exactly width x height, keeping the pixel type. Separable, one pass per axis.
Image resample(const Image& source, std::uint32_t width, std::uint32_t height, ResampleFilter filter);

}  // namespace quillory::engine

// Resampling of packed images: Lanczos3 for outputs, triangle for previews, area averaging for thumbnails.
#pragma once

#include <cstdint>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

enum class ResampleFilter : std::uint8_t { Lanczos3, Triangle, Area };

// How much of the source the output covers, from its top-left corner, in source pixels; 0 (or the
// whole size) for a whole axis. A JPEG decoded at 1/n holds, along an axis of s stored pixels,
// ceil(s / n) pixels of which the last is partly padding: its picture covers s / n of them.
struct SourceExtent {
    double width = 0;
    double height = 0;
};

// Resizes to exactly width x height, keeping the pixel type. Separable, one pass per axis.
Image resample(const Image& source, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
               SourceExtent extent = {});

}  // namespace quillory::engine

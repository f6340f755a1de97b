// The output sizes each format can hold, and the largest scale that keeps a photo within them.
#include <cstdio>  // jpeglib.h needs FILE
#include <span>    // encode.hpp uses std::span

#include <jpeglib.h>
#include <webp/encode.h>

#include "quillory/engine/encode.hpp"

namespace quillory::engine {

bool within_format_range(OutputFormat format, std::uint32_t width, std::uint32_t height) {
    switch (format) {
        case OutputFormat::Webp: return width <= WEBP_MAX_DIMENSION && height <= WEBP_MAX_DIMENSION;
        case OutputFormat::Gif: return width <= 65535 && height <= 65535;
        case OutputFormat::Png: return width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
        case OutputFormat::Tiff: return true;
        case OutputFormat::Bmp: {
            // Signed 32-bit sides, and a file size (54 + padded rows) that fits 32 bits.
            const std::uint64_t row = (std::uint64_t{width} * 3 + 3) / 4 * 4;
            return width <= 0x7FFFFFFF && height <= 0x7FFFFFFF && row * height <= 4294967241ull;
        }
        default:  // JPEG, and Unknown, which is encoded as JPEG
            return width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
    }
}

std::optional<float> largest_scale_within_range(OutputFormat format, std::uint32_t width, std::uint32_t height) {
    if (within_format_range(format, width, height)) return 1.0f;
    // Smaller scales give smaller sides, so the sizes in range form one interval from 0 up; bisect its end.
    float inside = 0.0f, outside = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = (inside + outside) * 0.5f;
        if (mid <= inside || mid >= outside) break;
        const auto [w, h] = scaled_size(width, height, mid);
        (within_format_range(format, w, h) ? inside : outside) = mid;
    }
    if (inside == 0.0f) return std::nullopt;
    return inside;
}

}  // namespace quillory::engine

// Output encoders: JPEG, WebP, PNG, TIFF, BMP, GIF at a quality and scale, EXIF carried where it can be.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// Case-sensitive: "jpg"/"jpeg", "webp", "png", "tiff"/"tif", "bmp", "gif"; anything else is Unknown (255).
OutputFormat parse_output_format(std::string_view name);

// The output size for a scale: only ever reduces, rounds half away from zero, at least 1 pixel.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height, float scale);

// Whether an output of width x height is within what the format can hold: JPEG 65,500 pixels a side
// (libjpeg's ceiling), WebP 16,383, GIF 65,535, BMP signed 32-bit sides and a 32-bit file size, PNG
// 2^31 - 1, TIFF any. The encoders refuse anything beyond it; the range does not depend on the quality.
// Only the upper limits count here: scaling never yields a side of 0.
bool within_format_range(OutputFormat format, std::uint32_t width, std::uint32_t height);
// The largest scale at which the photo's output stays within its format's range (1.0 when the full size
// does), found to single precision; none when not even a 1 x 1 output would be.
std::optional<float> largest_scale_within_range(OutputFormat format, std::uint32_t width, std::uint32_t height);

// Same input, same bytes. The only error is an output the format cannot hold
// ("{format} output of {w} x {h} pixels is beyond what the format can hold").
// `format` must not be Unknown.
std::expected<EncodedImage, std::string> encode_image(const DecodedPhoto& photo, OutputFormat format,
                                                      std::uint8_t quality, float scale);
std::expected<EncodedImage, std::string> encode_jpeg(const DecodedPhoto& photo, std::uint8_t quality,
                                                     float scale);
std::expected<EncodedImage, std::string> encode_png(const DecodedPhoto& photo, float scale);

// Baseline JPEG of packed 8-bit RGB with the output encoder's settings; `exif` (a raw block without
// the "Exif\0\0" prefix) is inserted after the JFIF segment when given.
std::expected<Bytes, std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, std::uint8_t quality,
                                                  const Bytes* exif = nullptr);

}  // namespace quillory::engine

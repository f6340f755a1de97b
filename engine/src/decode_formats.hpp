// Per-format decoders behind decode_native. Errors are the cause alone; the caller puts the path in front.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "quillory/engine/decode.hpp"

namespace quillory::engine::codec {

enum class Format : std::uint8_t { Jpeg, Png, WebP, Tiff, Bmp, Heif, Unknown };

// The format from the first bytes of the content.
Format guess_format(std::span<const std::uint8_t> bytes);

// The cause text when a w x h image of `pixel_bytes` per pixel would pass the decoded-size limit.
std::optional<std::string> check_size(std::uint64_t w, std::uint64_t h, std::uint64_t pixel_bytes);

// Bound on a decoder's own working memory (libjpeg's whole-image coefficients of a progressive
// file), kept apart from the decoded picture's limit. A 4-ink JPEG at the picture's
// limit needs 8 bytes of coefficients a pixel against 3 bytes of RGB: 8/3 of the limit, below 3 times.
inline constexpr std::uint64_t kMaxWorkingBytes = 3 * kMaxDecodedBytes;

// Sizes a pixel buffer; large ones are backed by huge pages where the system allows, which saves
// most of the page faults of a fresh full-size picture.
void size_pixel_buffer(Bytes& buffer, std::size_t bytes);

using Result = std::expected<NativeImage, std::string>;

Result decode_jpeg(std::span<const std::uint8_t> bytes, const ImageDecodeOptions& options);
Result decode_png(std::span<const std::uint8_t> bytes);
Result decode_webp(std::span<const std::uint8_t> bytes);
Result decode_tiff(std::span<const std::uint8_t> bytes);
Result decode_bmp(std::span<const std::uint8_t> bytes);

}  // namespace quillory::engine::codec

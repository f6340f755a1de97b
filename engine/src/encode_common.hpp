// Pieces shared by the per-format encoders: the scaled pixels they start from and the size-limit error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// The photo's RGB pixels at the size a scale asks for: borrowed when the size stays, owned otherwise.
struct ScaledRgb {
    std::span<const std::uint8_t> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes owned;
};
ScaledRgb scale_photo(const DecodedPhoto& photo, float scale);

// "{format} output of {w} x {h} pixels is beyond what the format can hold"
std::string beyond_format(std::string_view format, std::uint32_t width, std::uint32_t height);

// Encoders of the formats that only encode_image reaches; `rgb` is packed 8-bit RGB.
std::expected<Bytes, std::string> encode_rgb_webp(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, std::uint8_t quality,
                                                  const Bytes* exif);
std::expected<Bytes, std::string> encode_rgb_png(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height, const Bytes* exif);
std::expected<Bytes, std::string> encode_rgb_tiff(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height);
std::expected<Bytes, std::string> encode_rgb_bmp(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height);
std::expected<Bytes, std::string> encode_rgb_gif(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height);

inline void put_u16le(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32le(Bytes& out, std::uint32_t v) {
    put_u16le(out, v & 0xFFFF);
    put_u16le(out, v >> 16);
}
inline void put_u32be(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace quillory::engine

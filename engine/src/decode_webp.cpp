// WebP through libwebp: RGB, or RGBA when the file has alpha.
#include <string>

#include <webp/decode.h>

#include "decode_formats.hpp"

namespace quillory::engine::codec {

namespace {

// Turns each libwebp status into the text returned as the error; any code not listed here,
// including VP8_STATUS_OK, gets the general failure text.
const char* status_text(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED: return "decoding suspended";
        case VP8_STATUS_USER_ABORT: return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP file";
        default: return "WebP decoding failed";
    }
}

}  // namespace

// Reads only the header first, to pick RGB or RGBA and check the size, then decodes once, straight
// into the sized buffer.
Result decode_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures f;
    if (auto s = WebPGetFeatures(bytes.data(), bytes.size(), &f); s != VP8_STATUS_OK)
        return std::unexpected(status_text(s));
    if (f.has_animation) return std::unexpected("animated WebP is not supported");
    // Width and height arrive as ints; below 1 they would give an empty picture or wrap when cast
    // to unsigned.
    if (f.width < 1 || f.height < 1) return std::unexpected("corrupt WebP header");
    NativeImage out;
    Image& img = out.image;
    img.width = out.full_width = static_cast<std::uint32_t>(f.width);
    img.height = out.full_height = static_cast<std::uint32_t>(f.height);
    img.channels = f.has_alpha ? 4 : 3;
    img.bytes_per_sample = 1;
    // The limit is checked before any pixel buffer is allocated.
    if (auto too_big = check_size(img.width, img.height, img.pixel_bytes())) return std::unexpected(*too_big);
    std::size_t stride = img.row_bytes();
    size_pixel_buffer(img.data, stride * img.height);
    // The Into calls fill the given buffer at the given stride and return null if decoding fails
    // or the buffer is too small.
    auto* ok = f.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.data.data(), img.data.size(),
                                                static_cast<int>(stride))
                           : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.data.data(), img.data.size(),
                                               static_cast<int>(stride));
    // A null result carries no status code, so one fixed message covers every failure here.
    if (!ok) return std::unexpected("corrupt or truncated WebP data");
    return out;
}

}  // namespace quillory::engine::codec

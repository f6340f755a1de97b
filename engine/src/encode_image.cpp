// Output format names, the scale rule shared by every format, and the dispatch to the encoders.
#include <cmath>

#include "encode_common.hpp"
#include "quillory/engine/encode.hpp"
#include "resample_span.hpp"

namespace quillory::engine {

// Names are compared exactly and case-sensitively; any other name is Unknown.
OutputFormat parse_output_format(std::string_view name) {
    if (name == "jpg" || name == "jpeg") return OutputFormat::Jpeg;
    if (name == "webp") return OutputFormat::Webp;
    if (name == "png") return OutputFormat::Png;
    if (name == "tiff" || name == "tif") return OutputFormat::Tiff;
    if (name == "bmp") return OutputFormat::Bmp;
    if (name == "gif") return OutputFormat::Gif;
    return OutputFormat::Unknown;
}

namespace {

// Rounds side*scale to the nearest integer. NaN and negatives give 0; values past 4294967040, the
// largest float below 2^32, saturate to 4294967295. A result of 0 becomes 1: for example, side 3
// at scale 0.1 rounds to 0 and yields 1.
std::uint32_t scaled_side(std::uint32_t side, float scale) {
    const float v = std::round(static_cast<float>(side) * scale);
    std::uint32_t n = 0;
    if (!(v >= 0.0f)) {
        n = 0;
    } else if (v > 4294967040.0f) {
        n = 4294967295u;
    } else {
        n = static_cast<std::uint32_t>(v);
    }
    return n == 0 ? 1 : n;
}

}  // namespace

// For example, 1000 x 600 at 0.5 gives 500 x 300, while scale 2 keeps 1000 x 600.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height, float scale) {
    if (!(scale < 1.0f)) return {width, height};  // also NaN: never enlarged
    return {scaled_side(width, scale), scaled_side(height, scale)};
}

// When the size is unchanged, `rgb` borrows photo.pixels, so the photo must outlive the result.
ScaledRgb scale_photo(const DecodedPhoto& photo, float scale) {
    ScaledRgb s;
    const auto [w, h] = scaled_size(photo.width, photo.height, scale);
    s.width = w;
    s.height = h;
    if (w == photo.width && h == photo.height) {
        s.rgb = photo.pixels;
    } else {
        s.owned = resample_packed(photo.pixels, photo.width, photo.height, 3, 1, w, h, ResampleFilter::Lanczos3);
        s.rgb = s.owned;
    }
    return s;
}

// For example, this yields "GIF output of 70000 x 10 pixels is beyond what the format can hold".
std::string beyond_format(std::string_view format, std::uint32_t width, std::uint32_t height) {
    return std::string(format) + " output of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is beyond what the format can hold";
}

// encode_jpeg lives with the JPEG encoder, which streams scaled rows itself.

std::expected<EncodedImage, std::string> encode_png(const DecodedPhoto& photo, float scale) {
    try {
        const ScaledRgb s = scale_photo(photo, scale);
        // The EXIF pointer is null when the photo carries none.
        auto bytes = encode_rgb_png(s.rgb, s.width, s.height, photo.exif ? &*photo.exif : nullptr);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return EncodedImage{std::move(*bytes), s.width, s.height};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding PNG"));
    }
}

std::expected<EncodedImage, std::string> encode_image(const DecodedPhoto& photo, OutputFormat format,
                                                      std::uint8_t quality, float scale) {
    // PNG and JPEG go to their own functions; the other four share the single scaling step below.
    switch (format) {
        case OutputFormat::Png: return encode_png(photo, scale);
        case OutputFormat::Webp:
        case OutputFormat::Tiff:
        case OutputFormat::Bmp:
        case OutputFormat::Gif: break;
        default: return encode_jpeg(photo, quality, scale);  // Unknown is never passed; JPEG is its stand-in
    }
    try {
        const ScaledRgb s = scale_photo(photo, scale);
        const Bytes* exif = photo.exif ? &*photo.exif : nullptr;
        std::expected<Bytes, std::string> bytes;
        switch (format) {
            case OutputFormat::Webp: bytes = encode_rgb_webp(s.rgb, s.width, s.height, quality, exif); break;
            case OutputFormat::Tiff: bytes = encode_rgb_tiff(s.rgb, s.width, s.height); break;
            case OutputFormat::Bmp: bytes = encode_rgb_bmp(s.rgb, s.width, s.height); break;
            // Only Gif reaches this default, because the first switch already returned for every
            // other format.
            default: bytes = encode_rgb_gif(s.rgb, s.width, s.height); break;
        }
        // Encoder errors pass through unchanged. The result records the scaled size, not the
        // photo's.
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return EncodedImage{std::move(*bytes), s.width, s.height};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding"));
    }
}

}  // namespace quillory::engine

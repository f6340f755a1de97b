// Grid thumbnails and preview JPEGs: decoded in the source's own pixel type (JPEGs at a DCT
// reduction: to twice a thumbnail's box, to a preview's box), scaled, then turned upright, then
// converted and encoded.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pixel_convert.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/intake.hpp"
#include "quillory/engine/media.hpp"
#include "quillory/engine/resample.hpp"

namespace quillory::engine {
namespace {

constexpr std::uint8_t kThumbnailQuality = 78;
constexpr std::uint8_t kPreviewQuality = 82;

std::uint32_t fitted_side(std::uint32_t side, double ratio) {
    const double v = std::round(side * ratio);
    if (!(v >= 1.0)) return 1;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

struct Source {
    NativeImage native;
    std::uint16_t orientation = 1;
    bool turn = true;  // false for HEIF: libheif has already turned it
    std::optional<std::string> date_taken;
};

std::expected<Source, std::string> decode_source(const std::filesystem::path& path, bool want_date,
                                                 const ImageDecodeOptions& options) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    Source s;
    const std::optional<Bytes> exif = extract_jpeg_exif(*bytes);
    if (want_date) s.date_taken = read_date_taken(*bytes, exif);
    s.orientation = read_orientation(*bytes, exif);
    const MediaKind kind = sniff_kind(*bytes);
    s.turn = orientation_applies(kind);
    auto native = decode_native(*bytes, path, options);
    if (!native) return std::unexpected(std::move(native.error()));
    const Image& im = native->image;
    if (im.width == 0 || im.height == 0 || im.channels < 1 || im.channels > 4 ||
        im.data.size() < im.row_bytes() * im.height) {
        if (kind == MediaKind::Heic) return std::unexpected(std::string("heic: bad pixel buffer"));
        return std::unexpected(path.string() + ": decoder returned no pixels");
    }
    s.native = std::move(*native);
    return s;
}

// The box a JPEG's DCT reduction must still cover for a thumbnail: twice the thumbnail's. A reduced
// decode is already soft, and one that leaves the area average a step of less than two blurs twice:
// a 1,300-pixel photo decoded at 1/8 to 163 pixels came out some 3 dB softer than one averaged from
// its 1/4 decode. Photos of 2,560 pixels and more still decode at 1/8.
std::uint32_t reduction_box(std::uint32_t box) { return box > UINT32_MAX / 2 ? UINT32_MAX : 2 * box; }

// Scaled to w x h from what the decoded picture covers: after a DCT reduction its last column and row
// are partly padding, and stretching them over the output would shift the far edges by up to half a
// reduced pixel. The decoded picture is released here.
Image scaled(NativeImage& native, std::uint32_t w, std::uint32_t h, ResampleFilter filter) {
    Image image = std::move(native.image);
    if (native.reduction <= 1 && image.width == w && image.height == h) return image;
    SourceExtent extent;
    if (native.reduction > 1) {
        extent.width = static_cast<double>(native.full_width) / native.reduction;
        extent.height = static_cast<double>(native.full_height) / native.reduction;
    }
    return resample(image, w, h, filter, extent);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_to_box(std::uint32_t w, std::uint32_t h, std::uint32_t box) {
    const double rw = static_cast<double>(box) / w, rh = static_cast<double>(box) / h;
    double ratio = std::min(rw, rh);
    if (std::isnan(rw)) ratio = rh;
    if (std::isnan(rh)) ratio = rw;
    if (std::isnan(ratio)) ratio = 1.0;
    return {fitted_side(w, ratio), fitted_side(h, ratio)};
}

Bytes encode_preview_jpeg(const Image& image, std::uint8_t quality) {
    try {
        const Bytes rgb = to_rgb8(image);
        auto jpeg = encode_rgb_jpeg(rgb, image.width, image.height, quality);
        return jpeg ? std::move(*jpeg) : Bytes{};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::expected<Thumbnail, std::string> make_thumbnail(const std::filesystem::path& path, std::uint32_t box) {
    try {
        ImageDecodeOptions options;
        options.min_size = [box](std::uint32_t w, std::uint32_t h) { return fit_to_box(w, h, reduction_box(box)); };
        auto source = decode_source(path, true, options);
        if (!source) return std::unexpected(std::move(source.error()));
        const std::uint32_t fw = source->native.full_width, fh = source->native.full_height;
        const auto [tw, th] = fit_to_box(fw, fh, box);
        Image image = scaled(source->native, tw, th, ResampleFilter::Area);
        const bool swap = source->turn && source->orientation >= 5 && source->orientation <= 8;
        if (source->turn) image = apply_orientation(std::move(image), source->orientation);
        Thumbnail t;
        t.jpeg = encode_preview_jpeg(image, kThumbnailQuality);
        if (t.jpeg.empty()) return std::unexpected(path.string() + ": thumbnail could not be encoded");
        t.date_taken = std::move(source->date_taken);
        t.width = swap ? fh : fw;
        t.height = swap ? fw : fh;
        return t;
    } catch (const std::bad_alloc&) {
        return std::unexpected(path.string() + ": out of memory");
    }
}

std::expected<Bytes, std::string> make_preview(const std::filesystem::path& path, std::uint32_t box) {
    try {
        ImageDecodeOptions options;
        options.min_size = [box](std::uint32_t w, std::uint32_t h) {
            return box >= std::max(w, h) ? std::pair{w, h} : fit_to_box(w, h, box);
        };
        auto source = decode_source(path, false, options);
        if (!source) return std::unexpected(std::move(source.error()));
        const std::uint32_t fw = source->native.full_width, fh = source->native.full_height;
        Image image;
        if (box < std::max(fw, fh)) {
            const auto [tw, th] = fit_to_box(fw, fh, box);
            image = scaled(source->native, tw, th, ResampleFilter::Triangle);
        } else {
            image = std::move(source->native.image);
        }
        if (source->turn) image = apply_orientation(std::move(image), source->orientation);
        // Not through encode_preview_jpeg: a photo shown at full size may exceed the encoder, and
        // that text is worth passing on.
        const std::uint32_t w = image.width, h = image.height;
        const Bytes rgb = to_rgb8(std::move(image));
        auto jpeg = encode_rgb_jpeg(rgb, w, h, kPreviewQuality);
        if (!jpeg) return std::unexpected(path.string() + ": " + jpeg.error());
        return std::move(*jpeg);
    } catch (const std::bad_alloc&) {
        return std::unexpected(path.string() + ": out of memory");
    }
}

}  // namespace quillory::engine

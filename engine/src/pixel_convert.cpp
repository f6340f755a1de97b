#include "pixel_convert.hpp"

#include <cstring>

#include "decode_formats.hpp"

namespace quillory::engine {
namespace {

template <typename Sample>
std::uint8_t to8(Sample v) {
    if constexpr (sizeof(Sample) == 1) {
        return v;
    } else {
        // Rounds to nearest: 65535 gives 255, 257 gives 1.
        return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
    }
}

template <typename Sample>
void convert(const Sample* src, std::size_t pixels, int channels, std::uint8_t* dst) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const Sample* p = src + i * static_cast<std::size_t>(channels);
        // Three or more channels take the first three, dropping a fourth; one or two take the
        // first as grey.
        if (channels >= 3) {
            dst[3 * i] = to8(p[0]);
            dst[3 * i + 1] = to8(p[1]);
            dst[3 * i + 2] = to8(p[2]);
        } else {
            const std::uint8_t g = to8(p[0]);
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = g;
        }
    }
}

bool well_formed(const Image& image) {
    return image.channels >= 1 && image.channels <= 4 && image.data.size() >= image.row_bytes() * image.height;
}

bool is_rgb8(const Image& image) { return image.channels == 3 && image.bytes_per_sample == 1; }

Bytes converted(const Image& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    Bytes out;
    codec::size_pixel_buffer(out, pixels * 3);
    if (image.bytes_per_sample == 1) {
        convert(image.data.data(), pixels, image.channels, out.data());
    } else {
        // 16-bit samples are read in the machine's byte order straight from the buffer.
        convert(reinterpret_cast<const std::uint16_t*>(image.data.data()), pixels, image.channels, out.data());
    }
    return out;
}

}  // namespace

Bytes to_rgb8(const Image& image) {
    if (!well_formed(image)) return {};
    // A longer buffer is cut to the image's bytes.
    if (is_rgb8(image)) return Bytes(image.data.begin(), image.data.begin() + image.row_bytes() * image.height);
    return converted(image);
}

Bytes to_rgb8(Image&& image) {
    if (!well_formed(image)) return {};
    if (!is_rgb8(image)) return converted(image);
    Bytes out = std::move(image.data);
    out.resize(image.row_bytes() * image.height);
    return out;
}

}  // namespace quillory::engine

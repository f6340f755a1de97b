// The eight EXIF orientations over packed images of any pixel size.
#include <algorithm>
#include <cstring>

#include "decode_formats.hpp"
#include "quillory/engine/decode.hpp"

namespace quillory::engine {

namespace {

// One pixel of N bytes, so remap moves and reverses whole pixels with plain assignment and
// std::reverse_copy.
template <std::size_t N>
struct Px {
    std::uint8_t b[N];
};

// Writes each output pixel once; quarter turns go tile by tile to stay in cache.
template <std::size_t N>
void remap(const std::uint8_t* src_bytes, std::uint8_t* dst_bytes, std::size_t w, std::size_t h, int o) {
    // Source and destination must not overlap and must each hold w*h pixels; apply_orientation
    // passes a fresh buffer of the same byte count.
    auto src = reinterpret_cast<const Px<N>*>(src_bytes);
    auto dst = reinterpret_cast<Px<N>*>(dst_bytes);
    switch (o) {
        // Orientations 2 to 4 keep the w by h shape and copy row by row: 2 reverses each row in
        // place, 3 reverses the row from the mirrored position (a half turn), 4 copies the
        // mirrored row unchanged.
        case 2:
        case 3:
        case 4:
            for (std::size_t y = 0; y < h; ++y) {
                std::size_t sy = o == 2 ? y : h - 1 - y;
                const Px<N>* s = src + sy * w;
                Px<N>* d = dst + y * w;
                if (o == 4) std::memcpy(d, s, w * N);
                else std::reverse_copy(s, s + w, d);
            }
            return;
        default: {
            // Output is h wide and w tall; output row ty reads source column x, output column tx source row y.
            constexpr std::size_t kTile = 64;
            bool col_from_end = o == 7 || o == 8;  // x = w-1-ty
            bool row_from_end = o == 6 || o == 7;  // y = h-1-tx
            // Example, w=3, h=2, o=6: the output is 2 wide and 3 tall, and its row 0, column 0
            // comes from source row 1, column 0. Orientation 5 reads neither end reversed, a plain
            // transpose.
            for (std::size_t ty0 = 0; ty0 < w; ty0 += kTile) {
                std::size_t ty1 = std::min(w, ty0 + kTile);
                for (std::size_t tx0 = 0; tx0 < h; tx0 += kTile) {
                    std::size_t tx1 = std::min(h, tx0 + kTile);
                    for (std::size_t ty = ty0; ty < ty1; ++ty) {
                        std::size_t x = col_from_end ? w - 1 - ty : ty;
                        Px<N>* d = dst + ty * h;
                        if (row_from_end)
                            for (std::size_t tx = tx0; tx < tx1; ++tx) d[tx] = src[(h - 1 - tx) * w + x];
                        else
                            for (std::size_t tx = tx0; tx < tx1; ++tx) d[tx] = src[tx * w + x];
                    }
                }
            }
        }
    }
}

}  // namespace

Image apply_orientation(Image image, std::uint16_t orientation) {
    // Orientation 1, unknown values and empty images are handed back as they came.
    if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) return image;
    if (image.data.size() != image.row_bytes() * image.height) return image;  // not a packed image
    Image out;
    // Orientations 5 to 8 swap width and height; the byte count stays the same because the pixel
    // count does.
    bool swap = orientation >= 5;
    out.width = swap ? image.height : image.width;
    out.height = swap ? image.width : image.height;
    out.channels = image.channels;
    out.bytes_per_sample = image.bytes_per_sample;
    codec::size_pixel_buffer(out.data, image.data.size());
    const std::size_t w = image.width, h = image.height;
    const std::uint8_t* s = image.data.data();
    std::uint8_t* d = out.data.data();
    int o = orientation;
    // Pixel sizes other than 1, 2, 3, 4, 6 and 8 bytes return the image unchanged.
    switch (image.pixel_bytes()) {
        case 1: remap<1>(s, d, w, h, o); break;
        case 2: remap<2>(s, d, w, h, o); break;
        case 3: remap<3>(s, d, w, h, o); break;
        case 4: remap<4>(s, d, w, h, o); break;
        case 6: remap<6>(s, d, w, h, o); break;
        case 8: remap<8>(s, d, w, h, o); break;
        default: return image;
    }
    return out;
}

}  // namespace quillory::engine

// PNG through libpng in the stored sample depth: palette expanded to RGB, alpha kept, 16-bit in host order.
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "decode_formats.hpp"

namespace quillory::engine::codec {

namespace {

// A read cursor over the in-memory file: on_png_read advances pos and never lets it pass size.
struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// Owns the libpng read and info structs for one decode; the destructor passes the info struct only
// once it has been created. message receives on_png_error's text for failure().
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Source src{};
    char message[256] = {};
    ~PngState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Called from inside libpng; leaves through longjmp to the active setjmp below.
extern "C" void on_png_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngState*>(png_get_error_ptr(png));
    // The text is cut to fit the 256-byte array, and a null message falls back to a generic one.
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "PNG decoding failed");
    // This does not return: control resumes at the setjmp in read_info or read_rows, which then
    // returns false.
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_read(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // Written as a subtraction so it cannot overflow. With size 100, pos 96 and n 8, only 4 bytes
    // remain, so png_error leaves through on_png_error.
    if (src->size - src->pos < n) png_error(png, "unexpected end of file");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Both setjmp functions keep only trivially destructible locals.
bool read_info(PngState* st) {
    if (setjmp(png_jmpbuf(st->png))) return false;
    png_set_read_fn(st->png, &st->src, on_png_read);
    png_read_info(st->png, st->info);
    int color = png_get_color_type(st->png, st->info);
    int depth = png_get_bit_depth(st->png, st->info);
    // These transformations take effect at png_read_update_info, so the channel count, bit depth
    // and row bytes read later describe the rows as delivered, not as stored.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st->png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
    if (depth == 16) png_set_swap(st->png);  // samples in host order (little-endian hosts)
    // Interlaced files are read in seven passes; with this, png_read_image returns each row
    // complete.
    png_set_interlace_handling(st->png);
    png_read_update_info(st->png, st->info);
    return true;
}

bool read_rows(PngState* st, png_bytepp rows) {
    if (setjmp(png_jmpbuf(st->png))) return false;
    png_read_image(st->png, rows);
    return true;
}

std::string failure(const PngState& st) { return st.message[0] ? st.message : "PNG decoding failed"; }

}  // namespace

Result decode_png(std::span<const std::uint8_t> bytes) {
    // The swap in read_info puts 16-bit samples into host order only when the host is
    // little-endian, so other hosts fail to build.
    static_assert(std::endian::native == std::endian::little);
    PngState st;
    st.src = {bytes.data(), bytes.size(), 0};
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_png_error, on_png_warning);
    // A struct that cannot be created is reported as out of memory, with no libpng message.
    if (!st.png) return std::unexpected("out of memory");
    st.info = png_create_info_struct(st.png);
    if (!st.info) return std::unexpected("out of memory");
    if (!read_info(&st)) return std::unexpected(failure(st));

    NativeImage out;
    Image& img = out.image;
    img.width = out.full_width = png_get_image_width(st.png, st.info);
    img.height = out.full_height = png_get_image_height(st.png, st.info);
    img.channels = png_get_channels(st.png, st.info);
    // After the transformations the depth is 8 or 16, so samples take 1 or 2 bytes.
    img.bytes_per_sample = png_get_bit_depth(st.png, st.info) == 16 ? 2 : 1;
    if (auto too_big = check_size(img.width, img.height, img.pixel_bytes())) return std::unexpected(*too_big);
    std::size_t stride = img.row_bytes();
    // libpng writes its own row width into each row pointer, so a width that differs from the
    // Image's stride is rejected rather than written past the rows.
    if (png_get_rowbytes(st.png, st.info) != stride) return std::unexpected("unsupported PNG layout");
    size_pixel_buffer(img.data, stride * img.height);
    // The row pointers are built here, outside the setjmp functions, so a longjmp never skips this
    // vector's destructor.
    std::vector<png_bytep> rows(img.height);
    for (std::size_t y = 0; y < img.height; ++y) rows[y] = img.data.data() + y * stride;
    if (!read_rows(&st, rows.data())) return std::unexpected(failure(st));
    return out;
}

}  // namespace quillory::engine::codec

// JPEG through libjpeg-turbo: RGB or grey as stored, CMYK/YCCK turned into RGB, optional DCT reduction.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <new>

#include <jpeglib.h>

#include "decode_formats.hpp"

namespace quillory::engine::codec {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's errors leave through longjmp; every setjmp below sits in a function whose locals are
// all trivially destructible, so no C++ destructor is ever skipped.
extern "C" void on_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

extern "C" void on_output_message(j_common_ptr) {}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};

    Decompressor() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = on_error_exit;
        err.pub.output_message = on_output_message;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

bool read_header(Decompressor* d, const std::uint8_t* data, unsigned long size) {
    if (setjmp(d->err.jump)) return false;
    jpeg_create_decompress(&d->cinfo);
    jpeg_mem_src(&d->cinfo, data, size);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool calc_output(Decompressor* d) {
    if (setjmp(d->err.jump)) return false;
    jpeg_calc_output_dimensions(&d->cinfo);
    return true;
}

bool start(Decompressor* d) {
    if (setjmp(d->err.jump)) return false;
    jpeg_start_decompress(&d->cinfo);
    return true;
}

bool read_rows(Decompressor* d, std::uint8_t* out, std::size_t stride) {
    if (setjmp(d->err.jump)) return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW rows[16];
        JDIMENSION n = d->cinfo.output_height - d->cinfo.output_scanline;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + (std::size_t{d->cinfo.output_scanline} + i) * stride;
        if (jpeg_read_scanlines(&d->cinfo, rows, n) == 0) return false;
    }
    return true;
}

// Four-ink JPEGs store the inks inverted (255 = no ink): Adobe writes them so, and files without
// Adobe's marker are read the same way, as other readers do, since a plain reading of such a file
// shows a nearly black negative.
void cmyk_to_rgb(const std::uint8_t* p, std::uint8_t* out, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned c = p[4 * i], m = p[4 * i + 1], y = p[4 * i + 2], k = p[4 * i + 3];
        out[3 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
        out[3 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        out[3 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

// CMYK rows come through a band of up to 16 rows and leave it as RGB, so no 4-byte picture is held.
bool read_cmyk_rows(Decompressor* d, std::uint8_t* band, std::uint8_t* out) {
    if (setjmp(d->err.jump)) return false;
    const std::size_t w = d->cinfo.output_width;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = d->cinfo.output_scanline;
        JDIMENSION n = d->cinfo.output_height - first;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = band + std::size_t{i} * w * 4;
        const JDIMENSION got = jpeg_read_scanlines(&d->cinfo, rows, n);
        if (got == 0) return false;
        cmyk_to_rgb(band, out + std::size_t{first} * w * 3, std::size_t{got} * w);
    }
    return true;
}

// Strongest of 1/8, 1/4, 1/2 whose output still covers the wanted minimum on both sides.
unsigned pick_denominator(std::uint32_t w, std::uint32_t h, const ImageDecodeOptions& options) {
    if (!options.min_size) return 1;
    auto [min_w, min_h] = options.min_size(w, h);
    for (unsigned denom : {8u, 4u, 2u}) {
        std::uint64_t sw = (std::uint64_t{w} + denom - 1) / denom, sh = (std::uint64_t{h} + denom - 1) / denom;
        if (sw >= min_w && sh >= min_h) return denom;
    }
    return 1;
}

// A file read in several scans (progressive, or sequential with one scan a component) keeps every
// coefficient of the picture: 128 bytes an 8 x 8 block, each component padded to whole MCUs.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& ci) {
    if (!ci.progressive_mode && ci.comps_in_scan >= ci.num_components) return 0;
    auto round_up = [](std::uint64_t v, std::uint64_t m) { return m == 0 ? v : (v + m - 1) / m * m; };
    std::uint64_t total = 0;
    for (int i = 0; i < ci.num_components; ++i) {
        const jpeg_component_info& c = ci.comp_info[i];
        total += round_up(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
                 round_up(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) * sizeof(JBLOCK);
    }
    return total;
}

std::string failure(const Decompressor& d) { return d.err.message[0] ? d.err.message : "JPEG decoding failed"; }

}  // namespace

Result decode_jpeg(std::span<const std::uint8_t> bytes, const ImageDecodeOptions& options) {
    Decompressor d;
    if (!read_header(&d, bytes.data(), static_cast<unsigned long>(bytes.size()))) return std::unexpected(failure(d));
    jpeg_decompress_struct& ci = d.cinfo;
    NativeImage out;
    out.full_width = ci.image_width;
    out.full_height = ci.image_height;

    bool cmyk = false;
    switch (ci.jpeg_color_space) {
        case JCS_GRAYSCALE: ci.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK:
            ci.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default: ci.out_color_space = JCS_RGB; break;
    }
    ci.scale_num = 1;
    ci.scale_denom = pick_denominator(ci.image_width, ci.image_height, options);
    out.reduction = ci.scale_denom;
    if (!calc_output(&d)) return std::unexpected(failure(d));
    // The limit is on the picture handed on: CMYK leaves as RGB, 3 bytes a pixel.
    const int out_components = cmyk ? 3 : ci.output_components;
    if (auto too_big = check_size(ci.output_width, ci.output_height, static_cast<std::uint64_t>(out_components)))
        return std::unexpected(*too_big);
    // libjpeg's own memory has its own bound, checked here so that libjpeg never reaches for a
    // backing store (libjpeg-turbo has none) and fails with a text that says why.
    if (coefficient_bytes(ci) > kMaxWorkingBytes)
        return std::unexpected("JPEG of " + std::to_string(ci.image_width) + " x " + std::to_string(ci.image_height) +
                               " pixels needs more than the " + std::to_string(kMaxWorkingBytes) +
                               "-byte limit for decoder working memory");
    ci.mem->max_memory_to_use = static_cast<long>(kMaxWorkingBytes);
    if (!start(&d)) return std::unexpected(failure(d));

    Image& img = out.image;
    img.width = ci.output_width;
    img.height = ci.output_height;
    img.bytes_per_sample = 1;
    img.channels = static_cast<std::uint8_t>(out_components);
    std::size_t stride = std::size_t{ci.output_width} * static_cast<std::size_t>(out_components);
    size_pixel_buffer(img.data, stride * ci.output_height);
    if (cmyk) {
        Bytes band(std::size_t{ci.output_width} * 4 * 16);
        if (!read_cmyk_rows(&d, band.data(), img.data.data()))
            return std::unexpected(failure(d));
    } else if (!read_rows(&d, img.data.data(), stride)) {
        return std::unexpected(failure(d));
    }
    return out;
}

}  // namespace quillory::engine::codec

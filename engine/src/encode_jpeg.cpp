// Baseline JPEG through libjpeg-turbo: IJG-scaled Annex K tables, 4:4:4, typical Huffman tables,
// JFIF 1.02 without density; EXIF as APP1 right after APP0.
//
// The budget searches encode the same photos over and over, so an encode touches as little fresh
// memory as it can: libjpeg writes into a buffer kept by the thread and only the finished file is
// copied out, and a scaled photo is resampled row by row as libjpeg takes the rows, so neither the
// scaled picture nor the pass between the axes is ever held whole.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "encode_common.hpp"
#include "quillory/engine/encode.hpp"
#include "resample_span.hpp"

namespace quillory::engine {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void on_message(j_common_ptr) {}

// Grows a vector as libjpeg fills it. Allocation failure is turned into a libjpeg error outside
// the catch block, so no exception crosses the C frames. The vector is the thread's scratch buffer:
// its whole size is usable and it is never shrunk between encodes.
struct Destination {
    jpeg_destination_mgr pub;
    Bytes* out;
    std::size_t used;
};

bool grow(Destination* d) {
    try {
        d->used = d->out->size();
        d->out->resize(d->out->size() * 2);
        return true;
    } catch (...) {
        return false;
    }
}

void dest_init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean dest_empty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // libjpeg calls this only with the whole buffer full.
    if (!grow(d)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d->pub.next_output_byte = d->out->data() + d->used;
    d->pub.free_in_buffer = d->out->size() - d->used;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->used = d->out->size() - d->pub.free_in_buffer;
}

// Where libjpeg's rows come from: packed RGB rows, or rows the resampler makes into `batch`
// (room for 16 rows) just before libjpeg takes them.
struct RowFeed {
    const std::uint8_t* rgb;
    RowResampler* scaler;
    std::uint8_t* batch;
    std::size_t stride;
};

// Only trivially destructible locals here: libjpeg may longjmp back into this frame.
bool compress(jpeg_compress_struct* cinfo, ErrorManager* err, Destination* dest, const RowFeed* feed,
              std::uint32_t width, std::uint32_t height, int quality, const std::uint8_t* app1,
              unsigned app1_len) {
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = on_error;
    err->pub.output_message = on_message;
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    for (int c = 0; c < 3; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
    cinfo->optimize_coding = FALSE;
    cinfo->write_JFIF_header = TRUE;
    cinfo->JFIF_major_version = 1;
    cinfo->JFIF_minor_version = 2;
    cinfo->density_unit = 0;
    cinfo->X_density = 1;
    cinfo->Y_density = 1;
    cinfo->dct_method = JDCT_ISLOW;
    jpeg_start_compress(cinfo, TRUE);
    if (app1 != nullptr) jpeg_write_marker(cinfo, JPEG_APP0 + 1, app1, app1_len);
    JSAMPROW rows[16];
    while (cinfo->next_scanline < cinfo->image_height) {
        JDIMENSION n = 0;
        while (n < 16 && cinfo->next_scanline + n < cinfo->image_height) {
            const JDIMENSION y = cinfo->next_scanline + n;
            if (feed->scaler != nullptr) {
                rows[n] = feed->batch + feed->stride * n;
                feed->scaler->row(y, rows[n]);
            } else {
                rows[n] = const_cast<JSAMPROW>(feed->rgb + feed->stride * y);
            }
            ++n;
        }
        jpeg_write_scanlines(cinfo, rows, n);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// libjpeg writes the quantisation tables before the frame header; the stream we promise carries the
// frame header first (legal: tables may come anywhere before the scan). Same bytes, moved in place.
void frame_header_before_tables(Bytes& jpeg) {
    std::size_t pos = 2;
    std::size_t dqt_begin = 0, dqt_end = 0;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        const std::size_t len = 2 + (std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
        if (pos + len > jpeg.size() || marker == 0xDA) return;
        if (marker == 0xDB) {
            if (dqt_end == 0) dqt_begin = pos;
            dqt_end = pos + len;
        } else if (marker == 0xC0) {
            if (dqt_end != pos) return;  // not the layout libjpeg writes
            std::rotate(jpeg.begin() + static_cast<std::ptrdiff_t>(dqt_begin),
                        jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                        jpeg.begin() + static_cast<std::ptrdiff_t>(pos + len));
            return;
        }
        pos += len;
    }
}

// The thread's output buffer; one that grew very large is given back after the encode.
Bytes& scratch_buffer() {
    thread_local Bytes buffer;
    return buffer;
}
constexpr std::size_t kKeptScratch = std::size_t{64} << 20;

std::string beyond_jpeg(std::uint32_t width, std::uint32_t height) { return beyond_format("JPEG", width, height); }

// One encode from a row feed; `exif` as for encode_rgb_jpeg.
std::expected<Bytes, std::string> encode_feed(const RowFeed& feed, std::uint32_t width, std::uint32_t height,
                                              std::uint8_t quality, const Bytes* exif) {
    Bytes app1;
    if (exif != nullptr && exif->size() + 6 <= 65533) {
        app1.reserve(exif->size() + 6);
        app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
        app1.insert(app1.end(), exif->begin(), exif->end());
    }
    Bytes& scratch = scratch_buffer();
    const std::size_t want = std::max<std::size_t>(4096, std::size_t{width} * height / 4 + app1.size());
    if (scratch.size() < want) scratch.resize(want);
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Destination dest{};
    dest.out = &scratch;
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_empty;
    dest.pub.term_destination = dest_term;
    const int q = quality == 0 ? 1 : quality > 100 ? 100 : quality;
    const bool ok = compress(&cinfo, &err, &dest, &feed, width, height, q, app1.empty() ? nullptr : app1.data(),
                             static_cast<unsigned>(app1.size()));
    std::expected<Bytes, std::string> result = std::unexpected(std::string("JPEG encoding failed"));
    if (ok) {
        Bytes out(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(dest.used));
        frame_header_before_tables(out);
        result = std::move(out);
    }
    if (scratch.size() > kKeptScratch) Bytes().swap(scratch);
    return result;
}

}  // namespace

std::expected<Bytes, std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, std::uint8_t quality, const Bytes* exif) {
    // libjpeg's own ceiling (JPEG_MAX_DIMENSION) is a little below the 65,535 of the format.
    if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        rgb.size() < std::size_t{width} * height * 3)
        return std::unexpected(beyond_jpeg(width, height));
    try {
        const RowFeed feed{rgb.data(), nullptr, nullptr, std::size_t{width} * 3};
        return encode_feed(feed, width, height, quality, exif);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding JPEG"));
    }
}

std::expected<EncodedImage, std::string> encode_jpeg(const DecodedPhoto& photo, std::uint8_t quality, float scale) {
    try {
        const auto [w, h] = scaled_size(photo.width, photo.height, scale);
        const std::size_t source_bytes = std::size_t{photo.width} * photo.height * 3;
        const Bytes* exif = photo.exif ? &*photo.exif : nullptr;
        // A scaled photo streams through the resampler; a photo whose pixels do not match its size, or
        // that is beyond the decoded-image limit, takes the whole-picture path and its answers.
        const bool stream = (w != photo.width || h != photo.height) && photo.pixels.size() >= source_bytes &&
                            source_bytes <= kMaxDecodedBytes && photo.width <= UINT32_MAX / 3;
        if (!stream) {
            const ScaledRgb s = scale_photo(photo, scale);
            auto bytes = encode_rgb_jpeg(s.rgb, s.width, s.height, quality, exif);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return EncodedImage{std::move(*bytes), s.width, s.height};
        }
        if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) return std::unexpected(beyond_jpeg(w, h));
        RowResampler scaler(photo.pixels.data(), photo.width, photo.height, 3, w, h, ResampleFilter::Lanczos3);
        Bytes batch(std::size_t{w} * 3 * 16);
        const RowFeed feed{nullptr, &scaler, batch.data(), std::size_t{w} * 3};
        auto bytes = encode_feed(feed, w, h, quality, exif);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return EncodedImage{std::move(*bytes), w, h};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding JPEG"));
    }
}

}  // namespace quillory::engine

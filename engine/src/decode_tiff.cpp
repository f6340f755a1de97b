// TIFF through libtiff: grey and RGB in their stored depth (chunky or planar, alpha made straight),
// CMYK and Lab converted here, every other layout through libtiff's RGBA reader (8-bit RGB or RGBA).
// Pixels stay in stored order; the Orientation tag is the caller's.
#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "decode_formats.hpp"

namespace quillory::engine::codec {

namespace {

struct Source {
    std::span<const std::uint8_t> bytes;
    toff_t pos = 0;
    char message[512] = {};
};

tsize_t src_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<Source*>(h);
    if (n <= 0 || s->pos >= s->bytes.size()) return 0;
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, k);
    s->pos += k;
    return static_cast<tsize_t>(k);
}
tsize_t src_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t src_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
    s->pos = base + off;
    return s->pos;
}
int src_close(thandle_t) { return 0; }
toff_t src_size(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// The bytes are already in memory: let libtiff read them in place.
int src_map(thandle_t h, tdata_t* base, toff_t* size) {
    auto* s = static_cast<Source*>(h);
    *base = const_cast<std::uint8_t*>(s->bytes.data());
    *size = s->bytes.size();
    return 1;
}
void src_unmap(thandle_t, tdata_t, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (!s->message[0]) {
        char text[400];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(s->message, sizeof s->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
    }
    return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Raster words are ABGR: on a little-endian host their bytes already read R, G, B, A.
static_assert(std::endian::native == std::endian::little);

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::string failure(const Source& s, const char* fallback) { return s.message[0] ? s.message : fallback; }

// Tiles of a grey or RGB image in its stored depth, copied into place.
Result read_tiles(TIFF* t, const Source& src, NativeImage& out) {
    Image& img = out.image;
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    std::size_t px = img.pixel_bytes(), stride = img.row_bytes();
    if (tw == 0 || th == 0 || static_cast<std::uint64_t>(TIFFTileSize64(t)) != std::uint64_t{tw} * th * px)
        return std::unexpected("unsupported TIFF tile layout");
    if (auto too_big = check_size(tw, th, px)) return std::unexpected(*too_big);
    size_pixel_buffer(img.data, stride * img.height);
    Bytes tile(std::size_t{tw} * th * px);
    for (std::uint32_t y0 = 0; y0 < img.height; y0 += th)
        for (std::uint32_t x0 = 0; x0 < img.width; x0 += tw) {
            if (TIFFReadTile(t, tile.data(), x0, y0, 0, 0) < 0)
                return std::unexpected(failure(src, "corrupt or truncated TIFF tile"));
            std::uint32_t rows = std::min(th, img.height - y0), cols = std::min(tw, img.width - x0);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(img.data.data() + (y0 + r) * stride + x0 * px, tile.data() + std::size_t{r} * tw * px, cols * px);
        }
    return std::move(out);
}

// Each sample in a plane of its own, strips or tiles, woven into whole pixels of the stored depth.
Result read_planes(TIFF* t, const Source& src, NativeImage& out) {
    Image& img = out.image;
    const std::uint32_t w = img.width, h = img.height;
    const std::size_t sample = img.bytes_per_sample, px = img.pixel_bytes(), stride = img.row_bytes();
    const bool tiled = TIFFIsTiled(t);
    std::uint32_t unit_w = w, unit_h = h;
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &unit_w);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &unit_h);
        if (unit_w == 0 || unit_h == 0 ||
            static_cast<std::uint64_t>(TIFFTileSize64(t)) != std::uint64_t{unit_w} * unit_h * sample)
            return std::unexpected("unsupported TIFF tile layout");
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit_h);
        if (unit_h == 0 || unit_h > h) unit_h = h;
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(t)) != std::uint64_t{w} * sample)
            return std::unexpected("unsupported TIFF layout");
    }
    if (auto too_big = check_size(unit_w, unit_h, sample)) return std::unexpected(*too_big);
    Bytes unit(std::size_t{unit_w} * unit_h * sample);
    size_pixel_buffer(img.data, stride * h);
    for (std::uint16_t c = 0; c < img.channels; ++c)
        for (std::uint32_t y0 = 0; y0 < h; y0 += unit_h)
            for (std::uint32_t x0 = 0; x0 < w; x0 += unit_w) {
                const std::uint32_t rows = std::min(unit_h, h - y0), cols = std::min(unit_w, w - x0);
                if (tiled) {
                    if (TIFFReadTile(t, unit.data(), x0, y0, 0, c) < 0)
                        return std::unexpected(failure(src, "corrupt or truncated TIFF tile"));
                } else {
                    const auto want = static_cast<tmsize_t>(std::size_t{rows} * w * sample);
                    if (TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y0, c), unit.data(), want) < want)
                        return std::unexpected(failure(src, "corrupt or truncated TIFF strip"));
                }
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint8_t* s = unit.data() + std::size_t{r} * unit_w * sample;
                    std::uint8_t* d = img.data.data() + (y0 + r) * stride + x0 * px + c * sample;
                    if (sample == 1) {
                        for (std::uint32_t x = 0; x < cols; ++x) d[x * px] = s[x];
                    } else {
                        for (std::uint32_t x = 0; x < cols; ++x) std::memcpy(d + x * px, s + 2 * x, 2);
                    }
                }
            }
    return std::move(out);
}

// Grey or RGB samples (or Lab ones, to be converted) in the stored depth and channel count, from
// any of the four layouts.
Result read_stored(TIFF* t, const Source& src, NativeImage& out, bool separate) {
    Image& img = out.image;
    if (auto too_big = check_size(img.width, img.height, img.pixel_bytes())) return std::unexpected(*too_big);
    if (separate && img.channels > 1) return read_planes(t, src, out);
    if (TIFFIsTiled(t)) return read_tiles(t, src, out);
    const std::size_t stride = img.row_bytes();
    const std::uint32_t h = img.height;
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(t)) != stride) return std::unexpected("unsupported TIFF layout");
    std::uint32_t rows_per_strip = h;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
    size_pixel_buffer(img.data, stride * h);
    for (std::uint32_t row = 0; row < h; row += rows_per_strip) {
        std::uint32_t n = std::min(rows_per_strip, h - row);
        tstrip_t strip = TIFFComputeStrip(t, row, 0);
        tmsize_t want = static_cast<tmsize_t>(stride * n);
        if (TIFFReadEncodedStrip(t, strip, img.data.data() + stride * row, want) < want)
            return std::unexpected(failure(src, "corrupt or truncated TIFF strip"));
    }
    return std::move(out);
}

bool associated_alpha(TIFF* t) {
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;
    return TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &types) && count >= 1 && types &&
           types[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Colour samples stored multiplied by their alpha (the last channel) back to the colour itself,
// rounded, as other readers give it. Fully transparent pixels keep what is stored.
template <typename Sample>
void unpremultiply(Sample* p, std::size_t pixels, std::size_t channels) {
    constexpr std::uint64_t kMax = sizeof(Sample) == 1 ? 255 : 65535;
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
        const std::uint64_t a = p[channels - 1];
        if (a == 0 || a == kMax) continue;
        for (std::size_t c = 0; c + 1 < channels; ++c)
            p[c] = static_cast<Sample>(std::min<std::uint64_t>(kMax, (p[c] * kMax + a / 2) / a));
    }
}

void unpremultiply(Image& img) {
    const std::size_t pixels = std::size_t{img.width} * img.height;
    if (img.bytes_per_sample == 1) unpremultiply(img.data.data(), pixels, img.channels);
    else unpremultiply(reinterpret_cast<std::uint16_t*>(img.data.data()), pixels, img.channels);
}

// Linear light to 8-bit sRGB, rounded to the nearest code: code k begins where the sRGB curve
// reaches k - 0.5, so a search among those 255 starts is exact and needs no power per sample.
struct SrgbCodes {
    std::array<double, 255> starts{};
    SrgbCodes() {
        for (int k = 0; k < 255; ++k) {
            const double v = (k + 0.5) / 255.0;
            starts[static_cast<std::size_t>(k)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
    }
    std::uint8_t operator()(double linear) const {
        return static_cast<std::uint8_t>(std::upper_bound(starts.begin(), starts.end(), linear) - starts.begin());
    }
};

// CIE L*a*b* relative to D50 (the white TIFF and ICC Lab refer to) to 8-bit sRGB, through XYZ and
// the Bradford-adapted D50 matrix of sRGB.
void lab_to_srgb(double l, double a, double b, const SrgbCodes& code, std::uint8_t* out) {
    const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    auto inverse = [](double f) {
        constexpr double kDelta = 6.0 / 29.0;
        return f > kDelta ? f * f * f : 3.0 * kDelta * kDelta * (f - 4.0 / 29.0);
    };
    const double x = 0.96422 * inverse(fx), y = inverse(fy), z = 0.82521 * inverse(fz);
    out[0] = code(3.1338561 * x - 1.6168667 * y - 0.4906146 * z);
    out[1] = code(-0.9787684 * x + 1.9161415 * y + 0.0334540 * z);
    out[2] = code(0.0719453 * x - 0.2289914 * y + 1.4052427 * z);
}

// Lab samples (and any alpha after them) turned in place into the 8-bit RGB picture. CIELab keeps a*
// and b* signed; ICC Lab offsets them by 128.
void lab_image_to_rgb(Image& img, bool icc) {
    static const SrgbCodes code;
    const std::size_t pixels = std::size_t{img.width} * img.height, px = img.pixel_bytes();
    std::uint8_t* data = img.data.data();
    // Each pixel's samples are read before its RGB is written, never behind what is yet to be read.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = data + i * px;
        double l, a, b;
        if (img.bytes_per_sample == 1) {
            l = p[0] * (100.0 / 255.0);
            a = icc ? p[1] - 128.0 : static_cast<std::int8_t>(p[1]);
            b = icc ? p[2] - 128.0 : static_cast<std::int8_t>(p[2]);
        } else {
            std::uint16_t s[3];
            std::memcpy(s, p, sizeof s);
            l = s[0] * (100.0 / 65535.0);
            a = static_cast<std::int16_t>(s[1]) / 256.0;
            b = static_cast<std::int16_t>(s[2]) / 256.0;
        }
        lab_to_srgb(l, a, b, code, data + 3 * i);
    }
    img.channels = 3;
    img.bytes_per_sample = 1;
    img.data.resize(pixels * 3);
}

// The layout named, for the layouts no reader here takes (libtiff's own text alone says too little).
std::string unsupported(const char* why, std::uint16_t photometric, std::uint16_t bits, std::uint16_t spp) {
    std::string cause = why[0] ? why : "unsupported TIFF layout";
    return cause + " (photometric " + std::to_string(photometric) + ", " + std::to_string(bits) + "-bit samples, " +
           std::to_string(spp) + " samples a pixel)";
}

struct RgbaReader {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaReader() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

// Any other layout through libtiff's RGBA reader, one band of whole strips or tile rows at a time,
// so that each strip or tile is decoded once and the 4-byte words never make a whole picture. Rows
// stay in stored order in both layouts: the Orientation tag is the caller's, applied once.
Result read_rgba(RgbaReader& rgba, const Source& src, NativeImage& out, std::uint32_t unit_rows) {
    Image& img = out.image;
    const std::uint32_t w = img.width, h = img.height;
    rgba.img.req_orientation = ORIENTATION_TOPLEFT;
    rgba.img.orientation = ORIENTATION_TOPLEFT;
    // The picture handed on is RGB, RGBA only where the file has alpha: that is what the limit counts.
    img.channels = rgba.img.alpha ? 4 : 3;
    img.bytes_per_sample = 1;
    if (auto too_big = check_size(w, h, img.channels)) return std::unexpected(*too_big);

    if (unit_rows == 0 || unit_rows > h) unit_rows = h;
    const std::uint32_t band_rows = std::min<std::uint64_t>(h, std::uint64_t{unit_rows} * ((63 + unit_rows) / unit_rows));
    // Below w x h x 4 bytes, within 4/3 of the picture's limit; left uninitialised, libtiff fills it.
    std::unique_ptr<std::uint32_t[]> band(new std::uint32_t[std::size_t{band_rows} * w]);
    const std::size_t stride = img.row_bytes();
    for (std::uint32_t y = 0; y < h; y += band_rows) {
        const std::uint32_t n = std::min(band_rows, h - y);
        rgba.img.row_offset = static_cast<int>(y);
        rgba.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba.img, band.get(), w, n))
            return std::unexpected(failure(src, "corrupt or truncated TIFF data"));
        // The picture is sized only once its first rows have decoded.
        if (y == 0) size_pixel_buffer(img.data, stride * h);
        auto* words = reinterpret_cast<const std::uint8_t*>(band.get());
        std::uint8_t* dst = img.data.data() + stride * y;
        const std::size_t pixels = std::size_t{n} * w;
        if (img.channels == 4) {
            // The reader gives colour multiplied by alpha, whichever the file stores.
            std::memcpy(dst, words, pixels * 4);
            unpremultiply(dst, pixels, 4);
        } else {
            for (std::size_t i = 0; i < pixels; ++i) {
                dst[3 * i] = words[4 * i];
                dst[3 * i + 1] = words[4 * i + 1];
                dst[3 * i + 2] = words[4 * i + 2];
            }
        }
    }
    return std::move(out);
}

// Inks (the sample's full value = full ink) to 8-bit RGB, (1 - ink)(1 - black), in one rounding;
// samples beyond the four inks are passed over.
template <typename Sample>
void cmyk_to_rgb8(const Sample* p, std::size_t pixels, std::size_t spp, std::uint8_t* out) {
    constexpr std::uint64_t kMax = sizeof(Sample) == 1 ? 255 : 65535, kFull = kMax * kMax;
    for (std::size_t i = 0; i < pixels; ++i, p += spp, out += 3) {
        const std::uint64_t white = kMax - p[3];
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(((kMax - p[c]) * white * 255 + kFull / 2) / kFull);
    }
}

// CMYK in 8 or 16 bits, row by row (strips) or tile by tile, straight into RGB: libtiff's RGBA reader
// takes no 16-bit inks, and for 8-bit ones would hold a whole decoded strip of 4-byte samples.
template <typename Sample>
Result read_cmyk(TIFF* t, const Source& src, NativeImage& out, std::uint16_t spp) {
    Image& img = out.image;
    const std::uint32_t w = img.width, h = img.height;
    img.channels = 3;
    img.bytes_per_sample = 1;
    if (auto too_big = check_size(w, h, 3)) return std::unexpected(*too_big);
    const std::size_t px = std::size_t{spp} * sizeof(Sample), stride = img.row_bytes();
    if (!TIFFIsTiled(t)) {
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(t)) != w * px) return std::unexpected("unsupported TIFF layout");
        // Extra samples can make one stored row far larger than the RGB picture.
        if (auto too_big = check_size(w, 1, px)) return std::unexpected(*too_big);
        std::vector<Sample> row(std::size_t{w} * spp);
        // Scanlines in order: libtiff decodes each strip once, whatever its height.
        for (std::uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, row.data(), y, 0) < 0)
                return std::unexpected(failure(src, "corrupt or truncated TIFF strip"));
            if (y == 0) size_pixel_buffer(img.data, stride * h);
            cmyk_to_rgb8(row.data(), w, spp, img.data.data() + stride * y);
        }
        return std::move(out);
    }
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0 || static_cast<std::uint64_t>(TIFFTileSize64(t)) != std::uint64_t{tw} * th * px)
        return std::unexpected("unsupported TIFF tile layout");
    if (auto too_big = check_size(tw, th, px)) return std::unexpected(*too_big);
    std::vector<Sample> tile(std::size_t{tw} * th * spp);
    for (std::uint32_t y0 = 0; y0 < h; y0 += th)
        for (std::uint32_t x0 = 0; x0 < w; x0 += tw) {
            if (TIFFReadTile(t, tile.data(), x0, y0, 0, 0) < 0)
                return std::unexpected(failure(src, "corrupt or truncated TIFF tile"));
            if (img.data.empty()) size_pixel_buffer(img.data, stride * h);
            const std::uint32_t rows = std::min(th, h - y0), cols = std::min(tw, w - x0);
            for (std::uint32_t r = 0; r < rows; ++r)
                cmyk_to_rgb8(tile.data() + std::size_t{r} * tw * spp, cols, spp,
                             img.data.data() + (y0 + r) * stride + std::size_t{x0} * 3);
        }
    return std::move(out);
}

}  // namespace

Result decode_tiff(std::span<const std::uint8_t> bytes) {
    Source src{bytes};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return std::unexpected("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &src);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "r", &src, src_read, src_write, src_seek,
                                                            src_close, src_size, src_map, src_unmap, opts.get()));
    if (!tif) return std::unexpected(failure(src, "not a readable TIFF file"));
    TIFF* t = tif.get();

    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                  format = SAMPLEFORMAT_UINT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (w == 0 || h == 0) return std::unexpected("TIFF image without size");

    NativeImage out;
    out.full_width = w;
    out.full_height = h;
    Image& img = out.image;
    img.width = w;
    img.height = h;

    const bool tiled = TIFFIsTiled(t);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const bool direct = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16) &&
                        ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                         (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)));
    if (direct) {
        img.channels = static_cast<std::uint8_t>(spp);
        img.bytes_per_sample = static_cast<std::uint8_t>(bits / 8);
        auto r = read_stored(t, src, out, separate);
        // Alpha is handed on straight, so that dropping it leaves the colour itself.
        if (r && (spp == 2 || spp == 4) && associated_alpha(t)) unpremultiply(r->image);
        return r;
    }

    if (photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB || photometric == PHOTOMETRIC_ITULAB) {
        const bool icc = photometric == PHOTOMETRIC_ICCLAB;
        const bool readable = photometric != PHOTOMETRIC_ITULAB && (spp == 3 || spp == 4) &&
                              (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) &&
                              (bits == 8 || (bits == 16 && !icc));
        if (!readable)
            return std::unexpected(unsupported("Lab TIFF not readable", photometric, bits, spp) +
                                   "; only CIELab of 8 or 16 bits and ICC Lab of 8 bits are read");
        img.channels = static_cast<std::uint8_t>(spp);
        img.bytes_per_sample = static_cast<std::uint8_t>(bits / 8);
        auto r = read_stored(t, src, out, separate);
        if (r) lab_image_to_rgb(r->image, icc);
        return r;
    }

    std::uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp >= 4 && (bits == 8 || bits == 16) &&
        planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT)
        return bits == 8 ? read_cmyk<std::uint8_t>(t, src, out, spp) : read_cmyk<std::uint16_t>(t, src, out, spp);

    char why[1024] = {};
    RgbaReader rgba;
    // Stop at the first damaged strip or tile, as the direct readers above do.
    if (TIFFRGBAImageOK(t, why)) rgba.begun = TIFFRGBAImageBegin(&rgba.img, t, 1, why) != 0;
    if (!rgba.begun) return std::unexpected(unsupported(why, photometric, bits, spp));
    std::uint32_t unit_rows = 0;
    if (tiled) TIFFGetField(t, TIFFTAG_TILELENGTH, &unit_rows);
    else TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit_rows);
    return read_rgba(rgba, src, out, unit_rows);
}

}  // namespace quillory::engine::codec

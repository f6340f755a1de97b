// Separable resampling: one pass per axis, vertical first (its inner loop runs along whole rows and
// vectorises), then horizontal over the already reduced rows. 8-bit samples use 14-bit fixed-point
// weights with 32-bit sums; 16-bit samples use float.
#pragma GCC optimize("O3")

#include "resample_span.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

namespace quillory::engine {
namespace {

constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    x = std::fabs(x);
    return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// For every output index: the first source index and `taps` weights (zero-padded, so each window
// is exactly `taps` long and lies inside the source).
struct Weights {
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> start;
    std::vector<float> real;
    std::vector<std::int16_t> fixed;
};

Weights make_weights(std::uint32_t in, std::uint32_t out, ResampleFilter filter) {
    const double scale = static_cast<double>(in) / out;  // source pixels per output pixel
    const double stretch = std::max(1.0, scale);           // widen the kernel when reducing
    double support = 0.0;
    switch (filter) {
        case ResampleFilter::Lanczos3: support = 3.0 * stretch; break;
        case ResampleFilter::Triangle: support = 1.0 * stretch; break;
        case ResampleFilter::Area: support = 0.5 * scale; break;  // the output pixel's footprint
    }

    std::vector<std::uint32_t> lo(out), hi(out);
    std::uint32_t taps = 1;
    for (std::uint32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const double a = std::floor(centre - support), b = std::ceil(centre + support);
        lo[i] = static_cast<std::uint32_t>(std::clamp(a, 0.0, static_cast<double>(in - 1)));
        hi[i] = static_cast<std::uint32_t>(std::clamp(b, static_cast<double>(lo[i] + 1), static_cast<double>(in)));
        taps = std::max(taps, hi[i] - lo[i]);
    }

    Weights w;
    w.taps = taps;
    w.start.resize(out);
    w.real.assign(std::size_t{out} * taps, 0.0f);
    w.fixed.assign(std::size_t{out} * taps, 0);
    std::vector<double> tmp(taps);
    for (std::uint32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const std::uint32_t start = std::min(lo[i], in - taps);
        w.start[i] = start;
        double sum = 0.0;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const std::uint32_t j = start + k;
            double v = 0.0;
            if (j >= lo[i] && j < hi[i]) {
                if (filter == ResampleFilter::Area) {
                    v = std::max(0.0, std::min(j + 1.0, centre + support) - std::max(double(j), centre - support));
                } else {
                    const double x = (j + 0.5 - centre) / stretch;
                    v = filter == ResampleFilter::Lanczos3 ? lanczos3(x) : triangle(x);
                }
            }
            tmp[k] = v;
            sum += v;
        }
        if (sum == 0.0) {  // cannot happen for sane sizes; fall back to the nearest sample
            const auto nearest = std::min<std::uint32_t>(static_cast<std::uint32_t>(centre), in - 1);
            std::fill(tmp.begin(), tmp.end(), 0.0);
            tmp[nearest - start] = 1.0;
            sum = 1.0;
        }
        float* real = &w.real[std::size_t{i} * taps];
        std::int16_t* fixed = &w.fixed[std::size_t{i} * taps];
        int total = 0;
        std::uint32_t biggest = 0;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const double v = tmp[k] / sum;
            real[k] = static_cast<float>(v);
            fixed[k] = static_cast<std::int16_t>(std::lround(v * kOne));
            total += fixed[k];
            if (std::fabs(tmp[k]) > std::fabs(tmp[biggest])) biggest = k;
        }
        // Exact unit gain, so flat areas stay flat.
        fixed[biggest] = static_cast<std::int16_t>(fixed[biggest] + (kOne - total));
    }
    return w;
}

constexpr std::size_t kChunk = 2048;

void vertical_u8(const std::uint8_t* __restrict src, std::size_t row, std::uint8_t* __restrict dst,
                 std::uint32_t out_h, const Weights& w) {
    alignas(64) std::int32_t acc[kChunk];
    for (std::uint32_t y = 0; y < out_h; ++y) {
        const std::int16_t* c = &w.fixed[std::size_t{y} * w.taps];
        const std::uint8_t* base = src + std::size_t{w.start[y]} * row;
        std::uint8_t* out = dst + std::size_t{y} * row;
        for (std::size_t x0 = 0; x0 < row; x0 += kChunk) {
            const std::size_t n = std::min(kChunk, row - x0);
            for (std::size_t x = 0; x < kChunk; ++x) acc[x] = kOne / 2;
            for (std::uint32_t k = 0; k < w.taps; ++k) {
                const std::int32_t ck = c[k];
                if (ck == 0) continue;
                const std::uint8_t* __restrict s = base + std::size_t{k} * row + x0;
                for (std::size_t x = 0; x < n; ++x) acc[x] += ck * s[x];
            }
            for (std::size_t x = 0; x < n; ++x) {
                const std::int32_t v = acc[x] >> kShift;
                out[x0 + x] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

template <int C>
void horizontal_u8(const std::uint8_t* __restrict src, std::uint32_t in_w, std::uint32_t rows,
                   std::uint8_t* __restrict dst, std::uint32_t out_w, const Weights& w) {
    const std::uint32_t taps = w.taps;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = src + std::size_t{r} * in_w * C;
        std::uint8_t* d = dst + std::size_t{r} * out_w * C;
        for (std::uint32_t x = 0; x < out_w; ++x) {
            const std::int16_t* c = &w.fixed[std::size_t{x} * taps];
            const std::uint8_t* p = s + std::size_t{w.start[x]} * C;
            std::int32_t a[C];
            for (int ch = 0; ch < C; ++ch) a[ch] = kOne / 2;
            for (std::uint32_t k = 0; k < taps; ++k) {
                const std::int32_t ck = c[k];
                for (int ch = 0; ch < C; ++ch) a[ch] += ck * p[k * C + ch];
            }
            for (int ch = 0; ch < C; ++ch) {
                const std::int32_t v = a[ch] >> kShift;
                d[std::size_t{x} * C + ch] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

std::uint16_t to_u16(float v) {
    v = std::round(v);
    return static_cast<std::uint16_t>(v < 0.0f ? 0.0f : v > 65535.0f ? 65535.0f : v);
}

void vertical_u16(const std::uint16_t* __restrict src, std::size_t row, std::uint16_t* __restrict dst,
                  std::uint32_t out_h, const Weights& w) {
    alignas(64) float acc[kChunk];
    for (std::uint32_t y = 0; y < out_h; ++y) {
        const float* c = &w.real[std::size_t{y} * w.taps];
        const std::uint16_t* base = src + std::size_t{w.start[y]} * row;
        std::uint16_t* out = dst + std::size_t{y} * row;
        for (std::size_t x0 = 0; x0 < row; x0 += kChunk) {
            const std::size_t n = std::min(kChunk, row - x0);
            for (std::size_t x = 0; x < kChunk; ++x) acc[x] = 0.0f;
            for (std::uint32_t k = 0; k < w.taps; ++k) {
                const float ck = c[k];
                if (ck == 0.0f) continue;
                const std::uint16_t* __restrict s = base + std::size_t{k} * row + x0;
                for (std::size_t x = 0; x < n; ++x) acc[x] += ck * static_cast<float>(s[x]);
            }
            for (std::size_t x = 0; x < n; ++x) out[x0 + x] = to_u16(acc[x]);
        }
    }
}

void horizontal_u16(const std::uint16_t* __restrict src, std::uint32_t in_w, std::uint32_t rows, int channels,
                    std::uint16_t* __restrict dst, std::uint32_t out_w, const Weights& w) {
    const std::size_t C = static_cast<std::size_t>(channels);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint16_t* s = src + std::size_t{r} * in_w * C;
        std::uint16_t* d = dst + std::size_t{r} * out_w * C;
        for (std::uint32_t x = 0; x < out_w; ++x) {
            const float* c = &w.real[std::size_t{x} * w.taps];
            const std::uint16_t* p = s + std::size_t{w.start[x]} * C;
            float a[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < w.taps; ++k)
                for (std::size_t ch = 0; ch < C; ++ch) a[ch] += c[k] * static_cast<float>(p[k * C + ch]);
            for (std::size_t ch = 0; ch < C; ++ch) d[std::size_t{x} * C + ch] = to_u16(a[ch]);
        }
    }
}

void horizontal_u8_any(const std::uint8_t* src, std::uint32_t in_w, std::uint32_t rows, int channels,
                       std::uint8_t* dst, std::uint32_t out_w, const Weights& w) {
    switch (channels) {
        case 1: horizontal_u8<1>(src, in_w, rows, dst, out_w, w); break;
        case 2: horizontal_u8<2>(src, in_w, rows, dst, out_w, w); break;
        case 3: horizontal_u8<3>(src, in_w, rows, dst, out_w, w); break;
        default: horizontal_u8<4>(src, in_w, rows, dst, out_w, w); break;
    }
}

}  // namespace

Bytes resample_packed(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                      std::uint8_t channels, std::uint8_t bytes_per_sample, std::uint32_t new_width,
                      std::uint32_t new_height, ResampleFilter filter) {
    const std::size_t pixel = std::size_t{channels} * bytes_per_sample;
    // Sizes in bytes, checked: a product that wraps would pass the length check below and let the
    // passes read past `data`; a result beyond the decoded-image limit is refused before any work.
    auto bytes_of = [&](std::uint32_t w, std::uint32_t h) {
        std::size_t n = 0;
        return __builtin_mul_overflow(std::size_t{w} * h, pixel, &n) ? SIZE_MAX : n;
    };
    const std::size_t in_bytes = bytes_of(width, height);
    const std::size_t out_bytes = bytes_of(new_width, new_height);
    if (out_bytes > kMaxDecodedBytes) throw std::bad_alloc();
    if (width == 0 || height == 0 || new_width == 0 || new_height == 0 || channels < 1 || channels > 4 ||
        in_bytes == SIZE_MAX || data.size() < in_bytes)
        return Bytes(out_bytes, 0);
    if (new_height != height && bytes_of(width, new_height) > kMaxDecodedBytes) throw std::bad_alloc();
    if (new_width == width && new_height == height) return Bytes(data.begin(), data.begin() + in_bytes);

    // Vertical pass into `mid` (new_height rows of the source width), unless the height stays.
    Bytes mid;
    const std::uint8_t* rows = data.data();
    if (new_height != height) {
        const Weights wv = make_weights(height, new_height, filter);
        mid.resize(pixel * width * new_height);
        const std::size_t samples_per_row = std::size_t{width} * channels;
        if (bytes_per_sample == 1)
            vertical_u8(data.data(), samples_per_row, mid.data(), new_height, wv);
        else
            vertical_u16(reinterpret_cast<const std::uint16_t*>(data.data()), samples_per_row,
                         reinterpret_cast<std::uint16_t*>(mid.data()), new_height, wv);
        rows = mid.data();
    }
    if (new_width == width) {
        if (mid.empty()) mid.assign(data.begin(), data.begin() + in_bytes);
        return mid;
    }
    const Weights wh = make_weights(width, new_width, filter);
    Bytes out(pixel * new_width * new_height);
    if (bytes_per_sample == 1)
        horizontal_u8_any(rows, width, new_height, channels, out.data(), new_width, wh);
    else
        horizontal_u16(reinterpret_cast<const std::uint16_t*>(rows), width, new_height, channels,
                       reinterpret_cast<std::uint16_t*>(out.data()), new_width, wh);
    return out;
}

Image resample(const Image& source, std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
    Image out;
    out.width = width;
    out.height = height;
    out.channels = source.channels;
    out.bytes_per_sample = source.bytes_per_sample;
    out.data = resample_packed(source.data, source.width, source.height, source.channels, source.bytes_per_sample,
                               width, height, filter);
    return out;
}

}  // namespace quillory::engine

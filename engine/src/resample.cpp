// Separable resampling: one pass per axis, vertical first (its inner loop runs along whole rows and
// vectorises), then horizontal over the already reduced rows. 8-bit samples use 14-bit fixed-point
// weights with 32-bit sums, made one output row at a time (both passes, so the pass between the axes
// is one row that stays in cache), with AVX2 kernels where the processor has them; 16-bit samples
// use float.
#pragma GCC optimize("O3")

#include "resample_span.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <immintrin.h>
#include <new>
#include <numbers>
#include <vector>

namespace quillory::engine {
namespace {

// The source pixels an extent covers along one axis: the whole axis unless a smaller positive extent
// is given.
double covered(double extent, std::uint32_t size) {
    return extent > 0 && extent < size ? extent : static_cast<double>(size);
}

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

// `extent` (at most `in`): how many source pixels the output covers, from the first one.
Weights make_weights(std::uint32_t in, std::uint32_t out, ResampleFilter filter, double extent) {
    const double scale = extent / out;  // source pixels per output pixel
    const double stretch = std::max(1.0, scale);           // widen the kernel when reducing
    double support = 0.0;
    switch (filter) {
        case ResampleFilter::Lanczos3: support = 3.0 * stretch; break;
        case ResampleFilter::Triangle: support = 1.0 * stretch; break;
        case ResampleFilter::Area: support = 0.5 * scale; break;  // the output pixel's footprint
    }

    // Source pixels wholly beyond the extent are never read; a last one partly inside it is.
    const double end = std::min(static_cast<double>(in), std::max(1.0, std::ceil(extent)));
    std::vector<std::uint32_t> lo(out), hi(out);
    std::uint32_t taps = 1;
    for (std::uint32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const double a = std::floor(centre - support), b = std::ceil(centre + support);
        lo[i] = static_cast<std::uint32_t>(std::clamp(a, 0.0, end - 1));
        hi[i] = static_cast<std::uint32_t>(std::clamp(b, static_cast<double>(lo[i] + 1), end));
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

// 8-bit passes, one output row at a time. The sums are exact 32-bit integer sums of 14-bit weights
// times samples, so the portable and the AVX2 kernels give the same bytes whatever order they add in.

std::uint8_t clamp_u8(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void vertical_row_portable(const std::uint8_t* base, std::size_t stride, const std::int16_t* c, std::uint32_t taps,
                           std::size_t n, std::uint8_t* __restrict out) {
    alignas(64) std::int32_t acc[kChunk];
    for (std::size_t x0 = 0; x0 < n; x0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - x0);
        for (std::size_t x = 0; x < kChunk; ++x) acc[x] = kOne / 2;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const std::int32_t ck = c[k];
            if (ck == 0) continue;
            const std::uint8_t* __restrict s = base + std::size_t{k} * stride + x0;
            for (std::size_t x = 0; x < m; ++x) acc[x] += ck * s[x];
        }
        for (std::size_t x = 0; x < m; ++x) out[x0 + x] = clamp_u8(acc[x] >> kShift);
    }
}

template <int C>
void horizontal_row_portable(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::uint32_t out_w,
                             const Weights& w) {
    const std::uint32_t taps = w.taps;
    for (std::uint32_t x = 0; x < out_w; ++x) {
        const std::int16_t* c = &w.fixed[std::size_t{x} * taps];
        const std::uint8_t* p = s + std::size_t{w.start[x]} * C;
        std::int32_t a[C];
        for (int ch = 0; ch < C; ++ch) a[ch] = kOne / 2;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const std::int32_t ck = c[k];
            for (int ch = 0; ch < C; ++ch) a[ch] += ck * p[k * C + ch];
        }
        for (int ch = 0; ch < C; ++ch) d[std::size_t{x} * C + ch] = clamp_u8(a[ch] >> kShift);
    }
}

void horizontal_row_portable_any(const std::uint8_t* s, std::uint8_t* d, std::uint32_t out_w, int channels,
                                 const Weights& w) {
    switch (channels) {
        case 1: horizontal_row_portable<1>(s, d, out_w, w); break;
        case 2: horizontal_row_portable<2>(s, d, out_w, w); break;
        case 3: horizontal_row_portable<3>(s, d, out_w, w); break;
        default: horizontal_row_portable<4>(s, d, out_w, w); break;
    }
}

// Two weights in one 32-bit lane, the first in the low half: the operand layout of pmaddwd.
std::int32_t weight_pair(std::int16_t first, std::int16_t second) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(first)) |
                                     static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16);
}

// Weight pairs of each output index: ceil(taps / 2) per index, padded with zero weights to `pairs`.
std::vector<std::int32_t> weight_pairs(const Weights& w, std::size_t outputs, std::uint32_t pairs) {
    std::vector<std::int32_t> out(outputs * pairs, 0);
    for (std::size_t i = 0; i < outputs; ++i) {
        const std::int16_t* c = &w.fixed[i * w.taps];
        for (std::uint32_t j = 0; j < pairs; ++j) {
            const std::uint32_t k = 2 * j;
            const std::int16_t a = k < w.taps ? c[k] : std::int16_t{0};
            const std::int16_t b = k + 1 < w.taps ? c[k + 1] : std::int16_t{0};
            out[i * pairs + j] = weight_pair(a, b);
        }
    }
    return out;
}

__attribute__((target("avx2"))) inline void store_16_sums(std::uint8_t* out, __m256i lo, __m256i hi) {
    // lo holds samples 0-3 and 8-11, hi 4-7 and 12-15 (the in-lane order of the unpacks).
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(lo, kShift), _mm256_srai_epi32(hi, kShift));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

__attribute__((target("avx2"))) inline __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Rows are taken in pairs, so one pmaddwd applies two weights to 16 samples; an odd last row is paired
// with itself under a zero weight.
__attribute__((target("avx2"))) void vertical_row_avx2(const std::uint8_t* base, std::size_t stride,
                                                       const std::int16_t* c, const std::int32_t* pairs,
                                                       std::uint32_t taps, std::size_t n,
                                                       std::uint8_t* __restrict out) {
    const std::uint32_t npairs = (taps + 1) / 2;
    const __m256i half = _mm256_set1_epi32(kOne / 2);
    std::size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i a0 = half, a1 = half, a2 = half, a3 = half;
        for (std::uint32_t j = 0; j < npairs; ++j) {
            const std::uint8_t* r0 = base + std::size_t{2 * j} * stride + x;
            const std::uint8_t* r1 = 2 * j + 1 < taps ? r0 + stride : r0;
            const __m256i cc = _mm256_set1_epi32(pairs[j]);
            const __m256i u0 = widen(r0), v0 = widen(r1), u1 = widen(r0 + 16), v1 = widen(r1 + 16);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(u0, v0), cc));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(u0, v0), cc));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(u1, v1), cc));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(u1, v1), cc));
        }
        store_16_sums(out + x, a0, a1);
        store_16_sums(out + x + 16, a2, a3);
    }
    for (; x + 16 <= n; x += 16) {
        __m256i a0 = half, a1 = half;
        for (std::uint32_t j = 0; j < npairs; ++j) {
            const std::uint8_t* r0 = base + std::size_t{2 * j} * stride + x;
            const std::uint8_t* r1 = 2 * j + 1 < taps ? r0 + stride : r0;
            const __m256i cc = _mm256_set1_epi32(pairs[j]);
            const __m256i u0 = widen(r0), v0 = widen(r1);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(u0, v0), cc));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(u0, v0), cc));
        }
        store_16_sums(out + x, a0, a1);
    }
    for (; x < n; ++x) {
        std::int32_t a = kOne / 2;
        for (std::uint32_t k = 0; k < taps; ++k) a += c[k] * base[std::size_t{k} * stride + x];
        out[x] = clamp_u8(a >> kShift);
    }
}

// RGB: each step takes four taps. One 16-byte load holds their 12 bytes; the shuffle spreads taps 0-1
// into the low lane and 2-3 into the high lane as (R R G G B B 0 0) words, matching (w w w w w w - -).
// Reads up to 13 bytes past the last tap: the caller's row has that slack.
__attribute__((target("avx2"))) void horizontal_row3_avx2(const std::uint8_t* s, std::uint8_t* __restrict d,
                                                          std::uint32_t out_w, const std::uint32_t* start,
                                                          const std::int32_t* pairs, std::uint32_t groups) {
    const __m256i spread = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                            6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m128i half = _mm_set1_epi32(kOne / 2);
    for (std::uint32_t x = 0; x < out_w; ++x) {
        const std::uint8_t* p = s + std::size_t{start[x]} * 3;
        const std::int32_t* c = pairs + std::size_t{x} * groups * 2;
        __m256i acc = _mm256_setzero_si256();
        for (std::uint32_t g = 0; g < groups; ++g) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::size_t{g} * 12));
            const __m256i px = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(raw), spread);
            const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + std::size_t{g} * 2));
            const __m256i cc = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(two), lanes);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, cc));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, half), kShift);
        const __m128i words = _mm_packs_epi32(sum, sum);
        const std::uint32_t rgb = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::uint8_t* q = d + std::size_t{x} * 3;
        q[0] = static_cast<std::uint8_t>(rgb);
        q[1] = static_cast<std::uint8_t>(rgb >> 8);
        q[2] = static_cast<std::uint8_t>(rgb >> 16);
    }
}

std::atomic<bool> g_allow_avx2{true};

bool use_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && g_allow_avx2.load(std::memory_order_relaxed);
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

}  // namespace

struct RowResampler::Plan {
    const std::uint8_t* src = nullptr;
    std::uint32_t width = 0, height = 0, new_width = 0, new_height = 0;
    int channels = 0;
    std::size_t row_in = 0;  // bytes of a source row
    bool vertical = false, horizontal = false, avx2 = false;
    Weights wv, wh;
    std::vector<std::int32_t> v_pairs, h_pairs;
    std::uint32_t v_npairs = 0, h_groups = 0;
    Bytes mid;  // one row of the source width between the passes, with slack for the wide loads
};

RowResampler::RowResampler(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                           std::uint8_t channels, std::uint32_t new_width, std::uint32_t new_height,
                           ResampleFilter filter, SourceExtent extent)
    : plan_(std::make_unique<Plan>()) {
    const double extent_w = covered(extent.width, width), extent_h = covered(extent.height, height);
    Plan& p = *plan_;
    p.src = data;
    p.width = width;
    p.height = height;
    p.new_width = new_width;
    p.new_height = new_height;
    p.channels = channels;
    p.row_in = std::size_t{width} * channels;
    p.vertical = new_height != height || extent_h != height;
    p.horizontal = new_width != width || extent_w != width;
    p.avx2 = use_avx2();
    if (p.vertical) {
        p.wv = make_weights(height, new_height, filter, extent_h);
        p.v_npairs = (p.wv.taps + 1) / 2;
        if (p.avx2) p.v_pairs = weight_pairs(p.wv, new_height, p.v_npairs);
    }
    if (p.horizontal) {
        p.wh = make_weights(width, new_width, filter, extent_w);
        p.h_groups = (p.wh.taps + 3) / 4;
        if (p.avx2 && channels == 3) p.h_pairs = weight_pairs(p.wh, new_width, p.h_groups * 2);
        p.mid.resize(p.row_in + 32);
    }
}

RowResampler::~RowResampler() = default;

void RowResampler::row(std::uint32_t y, std::uint8_t* out) noexcept {
    Plan& p = *plan_;
    std::uint8_t* line = p.horizontal ? p.mid.data() : out;
    if (p.vertical) {
        const std::int16_t* c = &p.wv.fixed[std::size_t{y} * p.wv.taps];
        const std::uint8_t* base = p.src + std::size_t{p.wv.start[y]} * p.row_in;
        if (p.avx2)
            vertical_row_avx2(base, p.row_in, c, &p.v_pairs[std::size_t{y} * p.v_npairs], p.wv.taps, p.row_in, line);
        else
            vertical_row_portable(base, p.row_in, c, p.wv.taps, p.row_in, line);
    } else {
        std::memcpy(line, p.src + std::size_t{y} * p.row_in, p.row_in);
    }
    if (!p.horizontal) return;
    if (p.avx2 && p.channels == 3)
        horizontal_row3_avx2(line, out, p.new_width, p.wh.start.data(), p.h_pairs.data(), p.h_groups);
    else
        horizontal_row_portable_any(line, out, p.new_width, p.channels, p.wh);
}

void allow_avx2_resampling(bool allowed) noexcept { g_allow_avx2.store(allowed, std::memory_order_relaxed); }

Bytes resample_packed(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                      std::uint8_t channels, std::uint8_t bytes_per_sample, std::uint32_t new_width,
                      std::uint32_t new_height, ResampleFilter filter, SourceExtent extent) {
    const std::size_t pixel = std::size_t{channels} * bytes_per_sample;
    const double extent_w = covered(extent.width, width), extent_h = covered(extent.height, height);
    const bool whole_width = extent_w == width, whole_height = extent_h == height;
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
    if (new_width == width && new_height == height && whole_width && whole_height)
        return Bytes(data.begin(), data.begin() + in_bytes);

    if (bytes_per_sample == 1) {
        RowResampler rows(data.data(), width, height, channels, new_width, new_height, filter, extent);
        Bytes out(out_bytes);
        const std::size_t out_row = std::size_t{new_width} * channels;
        for (std::uint32_t y = 0; y < new_height; ++y) rows.row(y, out.data() + y * out_row);
        return out;
    }

    // 16-bit: vertical pass into `mid` (new_height rows of the source width), unless the height stays.
    Bytes mid;
    const std::uint8_t* rows = data.data();
    if (new_height != height || !whole_height) {
        const Weights wv = make_weights(height, new_height, filter, extent_h);
        mid.resize(pixel * width * new_height);
        vertical_u16(reinterpret_cast<const std::uint16_t*>(data.data()), std::size_t{width} * channels,
                     reinterpret_cast<std::uint16_t*>(mid.data()), new_height, wv);
        rows = mid.data();
    }
    if (new_width == width && whole_width) {
        if (mid.empty()) mid.assign(data.begin(), data.begin() + in_bytes);
        return mid;
    }
    const Weights wh = make_weights(width, new_width, filter, extent_w);
    Bytes out(pixel * new_width * new_height);
    horizontal_u16(reinterpret_cast<const std::uint16_t*>(rows), width, new_height, channels,
                   reinterpret_cast<std::uint16_t*>(out.data()), new_width, wh);
    return out;
}

Image resample(const Image& source, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
               SourceExtent extent) {
    Image out;
    out.width = width;
    out.height = height;
    out.channels = source.channels;
    out.bytes_per_sample = source.bytes_per_sample;
    out.data = resample_packed(source.data, source.width, source.height, source.channels, source.bytes_per_sample,
                               width, height, filter, extent);
    return out;
}

}  // namespace quillory::engine

// The AVX2 and the portable 8-bit kernels must give the same bytes, and rows made one at a time must
// equal the whole resample: outputs of an encode may not depend on the machine or on row order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../src/resample_span.hpp"

namespace quillory::engine {
namespace {

Bytes noise(std::uint32_t w, std::uint32_t h, std::uint8_t channels, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes px(std::size_t{w} * h * channels);
    // Mostly smooth with hard edges and extremes, so the sums overshoot and clamp both ways.
    for (std::size_t i = 0; i < px.size(); ++i) {
        const unsigned r = rng();
        px[i] = (r & 7) == 0 ? ((r >> 3) & 1 ? 255 : 0) : static_cast<std::uint8_t>((i * 7 + (r >> 8) % 23) & 0xFF);
    }
    return px;
}

struct Case {
    std::uint32_t w, h;
    std::uint8_t channels;
    std::uint32_t nw, nh;
    ResampleFilter filter;
};

// Widths on and off the 16- and 32-sample blocks, odd and even tap counts, one axis kept, enlarging.
constexpr Case kCases[] = {
    {97, 61, 3, 65, 41, ResampleFilter::Lanczos3},   {640, 480, 3, 432, 324, ResampleFilter::Lanczos3},
    {641, 479, 3, 224, 168, ResampleFilter::Lanczos3}, {300, 200, 3, 300, 135, ResampleFilter::Lanczos3},
    {300, 200, 3, 203, 200, ResampleFilter::Lanczos3}, {33, 17, 3, 70, 40, ResampleFilter::Lanczos3},
    {1000, 7, 3, 351, 3, ResampleFilter::Lanczos3},    {5, 400, 3, 2, 141, ResampleFilter::Lanczos3},
    {257, 129, 1, 100, 50, ResampleFilter::Lanczos3},  {257, 129, 4, 100, 50, ResampleFilter::Triangle},
    {120, 90, 3, 17, 13, ResampleFilter::Area},        {120, 90, 2, 41, 31, ResampleFilter::Triangle},
    {2, 2, 3, 1, 1, ResampleFilter::Lanczos3},
};

class ResampleKernels : public testing::Test {
protected:
    void TearDown() override { allow_avx2_resampling(true); }
};

TEST_F(ResampleKernels, Avx2AndPortableKernelsGiveTheSameBytes) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    unsigned seed = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << int{c.channels} << "ch " << c.w << "x" << c.h << " -> " << c.nw << "x"
                                        << c.nh << " filter " << int(c.filter));
        const Bytes src = noise(c.w, c.h, c.channels, seed++);
        allow_avx2_resampling(false);
        const Bytes portable = resample_packed(src, c.w, c.h, c.channels, 1, c.nw, c.nh, c.filter);
        allow_avx2_resampling(true);
        const Bytes fast = resample_packed(src, c.w, c.h, c.channels, 1, c.nw, c.nh, c.filter);
        ASSERT_EQ(portable.size(), fast.size());
        for (std::size_t i = 0; i < portable.size(); ++i) ASSERT_EQ(int{portable[i]}, int{fast[i]}) << "byte " << i;
    }
}

TEST_F(ResampleKernels, RowsInAnyOrderEqualTheWholeResample) {
    for (bool avx2 : {false, true}) {
        allow_avx2_resampling(avx2);
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "avx2 " << avx2 << ", " << c.w << "x" << c.h << " -> " << c.nw << "x"
                                            << c.nh);
            const Bytes src = noise(c.w, c.h, c.channels, 7);
            const Bytes whole = resample_packed(src, c.w, c.h, c.channels, 1, c.nw, c.nh, c.filter);
            RowResampler rows(src.data(), c.w, c.h, c.channels, c.nw, c.nh, c.filter);
            const std::size_t row = std::size_t{c.nw} * c.channels;
            std::vector<std::uint8_t> line(row);
            for (std::uint32_t y = c.nh; y-- > 0;) {
                rows.row(y, line.data());
                ASSERT_TRUE(std::equal(line.begin(), line.end(), whole.begin() + static_cast<std::ptrdiff_t>(y * row)))
                    << "row " << y;
            }
        }
    }
}

}  // namespace
}  // namespace quillory::engine

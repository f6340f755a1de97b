#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <numbers>

#include "quillory/engine/resample.hpp"
#include "../src/resample_span.hpp"

namespace quillory::engine {
namespace {

Image flat(std::uint32_t w, std::uint32_t h, std::uint8_t channels, std::uint8_t bps, std::uint16_t value) {
    Image im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    im.bytes_per_sample = bps;
    im.data.resize(im.row_bytes() * h);
    for (std::size_t i = 0; i < std::size_t{w} * h * channels; ++i) {
        if (bps == 1) im.data[i] = static_cast<std::uint8_t>(value);
        else std::memcpy(&im.data[i * 2], &value, 2);
    }
    return im;
}

std::uint16_t sample(const Image& im, std::size_t i) {
    if (im.bytes_per_sample == 1) return im.data[i];
    std::uint16_t v;
    std::memcpy(&v, &im.data[i * 2], 2);
    return v;
}

constexpr ResampleFilter kFilters[] = {ResampleFilter::Lanczos3, ResampleFilter::Triangle, ResampleFilter::Area};

TEST(Resample, FlatPicturesStayFlatForEveryFilterAndPixelType) {
    struct Case {
        std::uint8_t channels, bps;
        std::uint16_t value;
        std::uint32_t w, h, nw, nh;
    } cases[] = {
        {3, 1, 200, 37, 23, 11, 7},    {1, 1, 255, 50, 40, 160, 128}, {4, 1, 0, 9, 9, 3, 2},
        {2, 1, 17, 640, 3, 1, 1},      {3, 2, 40000, 31, 17, 12, 5},  {1, 2, 65535, 5, 5, 16, 16},
        {4, 2, 1234, 1000, 1, 160, 1},
    };
    for (const Case& c : cases) {
        for (ResampleFilter f : kFilters) {
            SCOPED_TRACE(testing::Message() << int{c.channels} << "ch " << int{c.bps} << "B " << c.w << "x" << c.h
                                            << " -> " << c.nw << "x" << c.nh << " filter " << int(f));
            const Image out = resample(flat(c.w, c.h, c.channels, c.bps, c.value), c.nw, c.nh, f);
            ASSERT_EQ(out.width, c.nw);
            ASSERT_EQ(out.height, c.nh);
            ASSERT_EQ(out.channels, c.channels);
            ASSERT_EQ(out.bytes_per_sample, c.bps);
            ASSERT_EQ(out.data.size(), out.row_bytes() * c.nh);
            for (std::size_t i = 0; i < std::size_t{c.nw} * c.nh * c.channels; ++i) ASSERT_EQ(sample(out, i), c.value);
        }
    }
}

TEST(Resample, SameSizeIsTheIdentity) {
    Image im = flat(13, 7, 3, 1, 0);
    for (std::size_t i = 0; i < im.data.size(); ++i) im.data[i] = static_cast<std::uint8_t>(i * 37);
    for (ResampleFilter f : kFilters) EXPECT_EQ(resample(im, 13, 7, f).data, im.data);
}

TEST(Resample, AnExtentCoversOnlyThePictureBeforeIt) {
    // A picture with a last column and row of padding, resampled with the extent of what precedes them,
    // gives the picture without them; with a fractional extent, the partly covered pixel counts for
    // its covered part.
    struct Case {
        std::uint8_t channels, bps;
        std::uint32_t w, h, nw, nh;
    } cases[] = {{3, 1, 37, 23, 11, 7}, {1, 1, 40, 30, 80, 60}, {4, 1, 64, 9, 16, 3}, {3, 2, 31, 17, 12, 5}};
    for (bool avx2 : {true, false}) {
        allow_avx2_resampling(avx2);
        for (const Case& c : cases)
            for (ResampleFilter f : kFilters) {
                SCOPED_TRACE(testing::Message() << int{c.channels} << "ch " << int{c.bps} << "B " << c.w << "x" << c.h
                                                << " -> " << c.nw << "x" << c.nh << " filter " << int(f) << " avx2 " << avx2);
                Image picture = flat(c.w, c.h, c.channels, c.bps, 0);
                Image padded = flat(c.w + 1, c.h + 1, c.channels, c.bps, c.bps == 1 ? 255 : 65535);
                for (std::uint32_t y = 0; y < c.h; ++y)
                    for (std::size_t i = 0; i < c.w * picture.pixel_bytes(); ++i) {
                        const auto v = static_cast<std::uint8_t>((y * 31 + i * 17) % 251);
                        picture.data[y * picture.row_bytes() + i] = v;
                        padded.data[y * padded.row_bytes() + i] = v;
                    }
                const Image want = resample(picture, c.nw, c.nh, f);
                EXPECT_EQ(resample(padded, c.nw, c.nh, f, {double(c.w), double(c.h)}).data, want.data);
                // Half of the padding covered: the edge moves towards it.
                const Image half = resample(padded, c.nw, c.nh, f, {c.w + 0.5, c.h + 0.5});
                EXPECT_NE(half.data, want.data);
            }
    }
    allow_avx2_resampling(true);
}

TEST(Resample, AreaAveragesWholeBlocks) {
    // 4x2 grey -> 2x1: each output is the mean of a 2x2 block.
    Image im = flat(4, 2, 1, 1, 0);
    im.data = {10, 20, 100, 200, 30, 40, 0, 100};
    const Image out = resample(im, 2, 1, ResampleFilter::Area);
    EXPECT_EQ(out.data, (Bytes{25, 100}));
}

TEST(Resample, Lanczos3FollowsASmoothRampAndKeepsChannelsApart) {
    // Channel 0 a horizontal ramp, channel 1 a vertical ramp, channel 2 constant.
    const std::uint32_t w = 300, h = 200, nw = 180, nh = 120;
    Image im = flat(w, h, 3, 1, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &im.data[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
            p[2] = 77;
        }
    const Image out = resample(im, nw, nh, ResampleFilter::Lanczos3);
    // Away from the borders a linear ramp is reproduced at the output pixel's centre.
    for (std::uint32_t y = 10; y < nh - 10; ++y)
        for (std::uint32_t x = 10; x < nw - 10; ++x) {
            const std::uint8_t* p = &out.data[(std::size_t{y} * nw + x) * 3];
            const double sx = (x + 0.5) * w / nw - 0.5, sy = (y + 0.5) * h / nh - 0.5;
            ASSERT_NEAR(p[0], sx * 255 / (w - 1), 1.5) << x << "," << y;
            ASSERT_NEAR(p[1], sy * 255 / (h - 1), 1.5) << x << "," << y;
            ASSERT_EQ(p[2], 77);
        }
}

TEST(Resample, EnlargingATinyPictureFillsTheTarget) {
    Image im = flat(1, 1, 3, 1, 0);
    im.data = {9, 99, 199};
    for (ResampleFilter f : kFilters) {
        const Image out = resample(im, 160, 80, f);
        ASSERT_EQ(out.data.size(), 160u * 80 * 3);
        for (std::size_t i = 0; i < out.data.size(); i += 3)
            ASSERT_EQ((Bytes{out.data[i], out.data[i + 1], out.data[i + 2]}), (Bytes{9, 99, 199}));
    }
}

TEST(Resample, HardEdgesRingWithinTheSampleRange) {
    // A black/white step: Lanczos overshoots, the result must clamp rather than wrap.
    Image im = flat(64, 1, 1, 1, 0);
    for (int x = 32; x < 64; ++x) im.data[x] = 255;
    const Image out = resample(im, 40, 1, ResampleFilter::Lanczos3);
    EXPECT_EQ(out.data.front(), 0);
    EXPECT_EQ(out.data.back(), 255);
    for (std::size_t x = 1; x < out.data.size(); ++x) EXPECT_GE(out.data[x] + 8, out.data[x - 1]) << x;
}

TEST(Resample, ImpulseResponseFollowsEachFilterKernel) {
    // A bright pixel on mid grey, halved: every output is 128 plus the pixel's share under the kernel,
    // stretched to two source pixels. Lanczos3's outer lobes reach three output pixels out.
    auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
    struct Case {
        ResampleFilter filter;
        std::function<double(double)> kernel;
    } cases[] = {
        {ResampleFilter::Lanczos3, [&](double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }},
        {ResampleFilter::Triangle, [](double x) { return std::max(0.0, 1.0 - std::fabs(x)); }},
        {ResampleFilter::Area, [](double x) { return std::fabs(x) < 0.5 ? 1.0 : 0.0; }},
    };
    Image im = flat(64, 1, 1, 1, 128);
    im.data[32] = 255;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.filter));
        const Image out = resample(im, 32, 1, c.filter);
        for (int k = 8; k < 24; ++k) {
            const double centre = 2.0 * k + 1.0;
            double sum = 0.0;
            for (int j = 0; j < 64; ++j) sum += c.kernel((j + 0.5 - centre) / 2.0);
            const double expected = 128.0 + 127.0 * c.kernel((32.5 - centre) / 2.0) / sum;
            EXPECT_NEAR(out.data[k], expected, 1.0) << k;
        }
    }
}

TEST(Resample, SizesBeyondTheDecodedLimitAreRefusedBeforeAnyWork) {
    // An enlargement past the limit fails as an allocation, which every caller already handles.
    EXPECT_THROW(resample(flat(1, 1, 3, 1, 9), 13000, 14000, ResampleFilter::Area), std::bad_alloc);
    // 2^31 x 2^31 pixels of 8 bytes is 2^65 bytes, 0 when the product wraps: the empty buffer must
    // not pass for it.
    Image wrapped;
    wrapped.width = wrapped.height = 1u << 31;
    wrapped.channels = 4;
    wrapped.bytes_per_sample = 2;
    const Image out = resample(wrapped, 2, 2, ResampleFilter::Lanczos3);
    EXPECT_EQ(out.data, Bytes(2 * 2 * 8, 0));
}

}  // namespace
}  // namespace quillory::engine

#include "quillory/engine/fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quillory/engine/encode.hpp"

namespace qe = quillory::engine;

namespace {

struct Trial {
    int quality;
    float scale;
    bool operator==(const Trial&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Trial& t) { return os << "(" << t.quality << ", " << std::setprecision(9) << t.scale << ")"; }

// A measuring step with scripted sizes that records every encode asked of it. The returned image
// carries the trial's quality as its width and its scale (x 1e6) as its height, so a test can tell
// which trial's output came back.
struct ScriptedEncoder {
    explicit ScriptedEncoder(std::function<std::uint64_t(int, float)> sizes, int fail_on = -1)
        : size_of(std::move(sizes)), fail_on_call(fail_on) {}

    std::function<std::uint64_t(int quality, float scale)> size_of;
    int fail_on_call;  // 0-based call that returns an error, -1 for none
    std::vector<Trial> asked;

    qe::EncodeTrial trial() {
        return [this](std::uint8_t q, float s) -> std::expected<qe::EncodedImage, std::string> {
            asked.push_back({q, s});
            if (static_cast<int>(asked.size()) - 1 == fail_on_call) return std::unexpected(std::string("too large"));
            qe::EncodedImage img;
            img.bytes.assign(size_of(q, s), 0);
            img.width = q;
            img.height = static_cast<std::uint32_t>(std::lround(static_cast<double>(s) * 1e6));
            return img;
        };
    }
};

std::vector<Trial> at_quality(int q, std::vector<float> scales) {
    std::vector<Trial> out;
    for (float s : scales) out.push_back({q, s});
    return out;
}

std::vector<Trial> full_size(std::vector<int> qualities) {
    std::vector<Trial> out;
    for (int q : qualities) out.push_back({q, 1.0f});
    return out;
}

std::vector<Trial> concat(std::vector<Trial> a, const std::vector<Trial>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::uint32_t scale_tag(float s) { return static_cast<std::uint32_t>(std::lround(static_cast<double>(s) * 1e6)); }

}  // namespace

TEST(FitLosslessSearch, FollowsTheScaleBisectionAndReturnsTheLastTrialThatFitted) {
    // Size falls with the scale: 1000 bytes at full size.
    auto by_scale = [](int, float s) { return static_cast<std::uint64_t>(static_cast<double>(s) * 1000.0); };
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<Trial> expected_trials;
        float returned_scale;
    };
    const Case cases[] = {
        {"full size equal to the limit fits at once", 1000, at_quality(0, {1.0f}), 1.0f},
        {"one byte less starts the search at 0.52", 999,
         at_quality(0, {1.0f, 0.5199999809265137f, 0.7599999904632568f, 0.8799999952316284f, 0.9399999976158142f,
                        0.9700000286102295f, 0.9850000143051147f, 0.9925000071525574f, 0.9962500333786011f}),
         0.9962500333786011f},
        {"a limit inside the range ends on the largest fitting trial", 800,
         at_quality(0, {1.0f, 0.5199999809265137f, 0.7599999904632568f, 0.8799999952316284f, 0.8199999928474426f,
                        0.7899999618530273f, 0.8049999475479126f, 0.79749995470047f, 0.8012499809265137f}),
         0.79749995470047f},
        {"nothing fits: ten encodes, the last at 0.04 whatever its size", 0,
         at_quality(0, {1.0f, 0.5199999809265137f, 0.2800000011920929f, 0.1599999964237213f, 0.09999999403953552f,
                        0.06999999284744263f, 0.05499999597668648f, 0.04749999940395355f, 0.04374999925494194f,
                        0.04f}),
         0.04f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEncoder enc{by_scale};
        auto out = qe::fit_lossless_search(enc.trial(), c.limit);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(enc.asked, c.expected_trials);
        EXPECT_EQ(out->height, scale_tag(c.returned_scale));
        EXPECT_EQ(out->width, 0u);  // every lossless encode is at quality 0
    }
}

TEST(FitLossySearch, SearchesQualityThenScaleAtQuality40) {
    // Size grows with quality and area-ish with scale: quality * 100 bytes at full size.
    auto size = [](int q, float s) { return static_cast<std::uint64_t>(q * 100 * static_cast<double>(s)); };
    struct Case {
        const char* name;
        std::uint64_t limit;
        int start;
        std::vector<Trial> expected_trials;
        int returned_quality;
        float returned_scale;
    };
    const std::vector<float> all_miss = {0.574999988079071f,   0.36250001192092896f, 0.2562500238418579f,
                                         0.2031250149011612f,  0.17656251788139343f, 0.16328126192092896f,
                                         0.15664063394069672f};
    const Case cases[] = {
        {"everything fits: 95 found on the last of seven trials", 9500, 95,
         full_size({62, 79, 87, 91, 93, 94, 95}), 95, 1.0f},
        {"only quality 30 fits, at full size", 3000, 95, full_size({62, 45, 37, 33, 31, 30}), 30, 1.0f},
        {"quality 30 misses: scale trials at 40 from 0.575", 2999, 95,
         concat(full_size({62, 45, 37, 33, 31, 30}),
                at_quality(40, {0.574999988079071f, 0.7875000238418579f, 0.6812499761581421f, 0.734375f,
                                0.760937511920929f, 0.7476562261581421f, 0.7542968988418579f})),
         40, 0.7476562261581421f},
        {"limit 0: the quality-40 encode at 0.15 after 14 encodes", 0, 95,
         concat(concat(full_size({62, 45, 37, 33, 31, 30}), at_quality(40, all_miss)), at_quality(40, {0.15f})), 40,
         0.15f},
        {"start quality 0 searches 30 alone", 100000, 0, full_size({30}), 30, 1.0f},
        {"start quality 29 searches 30 alone", 100000, 29, full_size({30}), 30, 1.0f},
        {"start quality 60, the batch's choice", 6000, 60, full_size({45, 53, 57, 59, 60}), 60, 1.0f},
        // The bounds must not wrap: 255 + 255 does not fit in 8 bits.
        {"start quality 255 ends at 255", 1000000, 255, full_size({142, 199, 227, 241, 248, 252, 254, 255}), 255,
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEncoder enc{size};
        auto out = qe::fit_lossy_search(enc.trial(), c.limit, static_cast<std::uint8_t>(c.start));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(enc.asked, c.expected_trials);
        EXPECT_EQ(out->width, static_cast<std::uint32_t>(c.returned_quality));
        EXPECT_EQ(out->height, scale_tag(c.returned_scale));
    }
}

TEST(FitSearches, ResultIsTheLastFittingTrialEvenWhenSizesDoNotFall) {
    // Every quality up to 79 fits except 62; once 62 misses the search never looks above it.
    ScriptedEncoder lossy{[](int q, float) -> std::uint64_t { return (q == 62 || q > 79) ? 5000 : 10; }};
    auto out = qe::fit_lossy_search(lossy.trial(), 100, 95);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(lossy.asked, full_size({62, 45, 53, 57, 59, 60, 61}));
    EXPECT_EQ(out->width, 61u);
}

TEST(FitSearches, AFailedTrialEncodeEndsTheFitWithItsError) {
    struct Case {
        const char* name;
        bool lossy;
        int fail_on_call;
        std::size_t trials_made;
    };
    const Case cases[] = {
        {"lossless full size", false, 0, 1},
        {"lossless scale trial", false, 3, 4},
        {"lossless final fallback", false, 9, 10},
        {"lossy quality trial", true, 0, 1},
        {"lossy scale trial", true, 8, 9},
        {"lossy final fallback", true, 13, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEncoder enc([](int, float) -> std::uint64_t { return 10; }, c.fail_on_call);
        auto out = c.lossy ? qe::fit_lossy_search(enc.trial(), 0, 95) : qe::fit_lossless_search(enc.trial(), 0);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "too large");
        EXPECT_EQ(enc.asked.size(), c.trials_made);
    }
}

namespace {

// A small photo with smooth gradients and some texture, so sizes fall with quality and scale.
qe::DecodedPhoto test_photo(std::uint32_t w, std::uint32_t h) {
    qe::DecodedPhoto p;
    p.source_path = "/in/test.png";
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t{w} * h * 3);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t i = (std::size_t{y} * w + x) * 3;
            p.pixels[i] = static_cast<std::uint8_t>(x * 255 / w);
            p.pixels[i + 1] = static_cast<std::uint8_t>(y * 255 / h);
            p.pixels[i + 2] = static_cast<std::uint8_t>((seed >> 24) & 0x3f);
        }
    }
    return p;
}

}  // namespace

TEST(FitToSize, RealEncodesReturnExactlyTheChosenTrialsBytes) {
    const qe::DecodedPhoto photo = test_photo(120, 80);
    const auto jpeg95 = qe::encode_image(photo, qe::OutputFormat::Jpeg, 95, 1.0f);
    const auto jpeg_floor = qe::encode_image(photo, qe::OutputFormat::Jpeg, 40, 0.15f);
    const auto png_full = qe::encode_image(photo, qe::OutputFormat::Png, 0, 1.0f);
    const auto png_floor = qe::encode_image(photo, qe::OutputFormat::Png, 0, 0.04f);
    ASSERT_TRUE(jpeg95 && jpeg_floor && png_full && png_floor);

    auto at_limit = qe::fit_lossy_to_size(photo, qe::OutputFormat::Jpeg, jpeg95->bytes.size(), 95);
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->bytes, jpeg95->bytes);

    auto nothing_fits = qe::fit_lossy_to_size(photo, qe::OutputFormat::Jpeg, 0, 95);
    ASSERT_TRUE(nothing_fits.has_value());
    EXPECT_EQ(nothing_fits->bytes, jpeg_floor->bytes);
    EXPECT_EQ(nothing_fits->width, 18u);
    EXPECT_EQ(nothing_fits->height, 12u);

    auto png_fits = qe::fit_lossless_to_size(photo, qe::OutputFormat::Png, png_full->bytes.size());
    ASSERT_TRUE(png_fits.has_value());
    EXPECT_EQ(png_fits->bytes, png_full->bytes);

    auto png_smaller = qe::fit_lossless_to_size(photo, qe::OutputFormat::Png, png_full->bytes.size() - 1);
    ASSERT_TRUE(png_smaller.has_value());
    EXPECT_LE(png_smaller->bytes.size(), png_full->bytes.size() - 1);
    EXPECT_LT(png_smaller->width, 120u);

    auto png_none = qe::fit_lossless_to_size(photo, qe::OutputFormat::Png, 0);
    ASSERT_TRUE(png_none.has_value());
    EXPECT_EQ(png_none->bytes, png_floor->bytes);
}

TEST(FitToSize, AnOutputTheFormatCannotHoldIsTheFitsError) {
    // WebP holds at most 16383 pixels per side; the full-size trial already fails.
    const qe::DecodedPhoto photo = test_photo(16384, 1);
    auto out = qe::fit_lossy_to_size(photo, qe::OutputFormat::Webp, 1'000'000, 95);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "WebP output of 16384 x 1 pixels is beyond what the format can hold");
}

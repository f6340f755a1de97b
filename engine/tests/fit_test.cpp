/*
 * Tests the size-fitting searches in two layers: fit_lossless_search and fit_lossy_search are
 * driven by a scripted encoder whose sizes and failures are set by each test, and
 * fit_lossless_to_size and fit_lossy_to_size are driven through real encodes of a generated photo.
 * The scripted encoder records every trial it is asked for, so each test can compare the exact
 * order of quality and scale trials with an expected list. It also marks its output with the
 * trial's quality and scale, so a test can tell which trial was returned. Further tests check how
 * trials that a format's pixel limits cannot hold are handled, and that within_format_range agrees
 * with the encoders.
 */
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

// One encode request as the search made it; defaulted equality lets whole trial sequences be
// compared with EXPECT_EQ.
struct Trial {
    int quality;
    float scale;
    bool operator==(const Trial&) const = default;
};

// Lets gtest print a Trial in failure messages; nine significant digits show float scales that
// differ only in their last bits.
std::ostream& operator<<(std::ostream& os, const Trial& t) { return os << "(" << t.quality << ", " << std::setprecision(9) << t.scale << ")"; }

// A measuring step with scripted sizes that records every encode asked of it. The returned image
// carries the trial's quality as its width and its scale (x 1e6) as its height, so a test can tell
// which trial's output came back.
struct ScriptedEncoder {
    explicit ScriptedEncoder(std::function<std::uint64_t(int, float)> sizes, int fail_on = -1)
        : size_of(std::move(sizes)), fail_on_call(fail_on) {}

    // Gives the encoded size in bytes for a quality and scale; the output is that many zero bytes.
    std::function<std::uint64_t(int quality, float scale)> size_of;
    // Counted against the number of trials recorded so far, so 3 fails the fourth encode whatever
    // its quality or scale.
    int fail_on_call;  // 0-based call that returns an error, -1 for none
    // Left empty unless a test sets it; an empty function marks every scale as in range.
    std::function<bool(float scale)> beyond;  // scales whose output the format cannot hold
    // Appended before any failure is decided, so failed trials are recorded too.
    std::vector<Trial> asked;

    // The returned callable captures this, so the encoder must outlive every search that uses it.
    qe::EncodeTrial trial() {
        return [this](std::uint8_t q, float s) -> std::expected<qe::EncodedImage, qe::TrialFailure> {
            asked.push_back({q, s});
            // The scripted failure is checked before the range check, so it wins when both would
            // apply.
            if (static_cast<int>(asked.size()) - 1 == fail_on_call)
                return std::unexpected(qe::TrialFailure{"encoder failed", false});
            if (beyond && beyond(s)) return std::unexpected(qe::TrialFailure{"beyond the range", true});
            qe::EncodedImage img;
            img.bytes.assign(size_of(q, s), 0);
            img.width = q;
            // A scale of 0.52 becomes the height 520000, the same value scale_tag gives for it.
            img.height = static_cast<std::uint32_t>(std::lround(static_cast<double>(s) * 1e6));
            return img;
        };
    }
};

// Builds the expected trials for a scale search held at one quality, such as at_quality(40,
// {0.575f}).
std::vector<Trial> at_quality(int q, std::vector<float> scales) {
    std::vector<Trial> out;
    for (float s : scales) out.push_back({q, s});
    return out;
}

// Builds the expected trials for a quality search, each at scale 1.0.
std::vector<Trial> full_size(std::vector<int> qualities) {
    std::vector<Trial> out;
    for (int q : qualities) out.push_back({q, 1.0f});
    return out;
}

std::vector<Trial> concat(std::vector<Trial> a, const std::vector<Trial>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mirrors the height tag set in trial(), so a result's height can be matched to an expected scale.
std::uint32_t scale_tag(float s) { return static_cast<std::uint32_t>(std::lround(static_cast<double>(s) * 1e6)); }

}  // namespace

// With sizes of scale times 1000, a limit of 800 fits any scale up to 0.8.
TEST(FitLosslessSearch, FollowsTheScaleBisectionAndReturnsTheLastTrialThatFitted) {
    // Size falls with the scale: 1000 bytes at full size.
    auto by_scale = [](int, float s) { return static_cast<std::uint64_t>(static_cast<double>(s) * 1000.0); };
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<Trial> expected_trials;
        float returned_scale;
    };
    // The lists show bisection between 0.04 and 1.0 after a full-size miss: with limit 999, 1.0
    // gives 1000 and misses, 0.52 gives 520 and fits, so the lower bound rises to 0.52 and the
    // next trial is 0.76; after nine encodes 0.99625 (996 bytes) is the last that fitted.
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

// With sizes of quality times 100 times scale, limit 3000 fits quality 30 at full size and nothing
// above it.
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
    // The seven scale trials at quality 40 when the limit is 0: each misses, so the upper bound
    // keeps falling from the first midpoint 0.575 between 0.15 and 1.0.
    const std::vector<float> all_miss = {0.574999988079071f,   0.36250001192092896f, 0.2562500238418579f,
                                         0.2031250149011612f,  0.17656251788139343f, 0.16328126192092896f,
                                         0.15664063394069672f};
    // The quality lists show bisection from 30 up to the start quality: (30 + 95) / 2 gives 62
    // first. When 30 itself misses, the search turns to scales at quality 40, and with limit 0 it
    // ends with a final encode at 40 and 0.15, the fourteenth.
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

// The sizes are not monotonic: quality 62 misses while 45 to 61 all fit, and the search trusts the
// bisection rather than checking every quality.
TEST(FitSearches, ResultIsTheLastFittingTrialEvenWhenSizesDoNotFall) {
    // Every quality up to 79 fits except 62; once 62 misses the search never looks above it.
    ScriptedEncoder lossy{[](int q, float) -> std::uint64_t { return (q == 62 || q > 79) ? 5000 : 10; }};
    // After 62 misses, bisection runs between 30 and 62 and settles on 61 as the last quality that
    // fitted.
    auto out = qe::fit_lossy_search(lossy.trial(), 100, 95);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(lossy.asked, full_size({62, 45, 53, 57, 59, 60, 61}));
    EXPECT_EQ(out->width, 61u);
}

// With limit 0 and every size 10, nothing fits, so each search runs its full sequence: ten encodes
// for lossless and fourteen for lossy.
TEST(FitSearches, AFailedTrialEncodeEndsTheFitWithItsError) {
    struct Case {
        const char* name;
        bool lossy;
        int fail_on_call;
        std::size_t trials_made;
    };
    // Call 9 is the lossless 0.04 fallback and call 13 is the lossy 0.15 fallback at quality 40;
    // in each case the trial count shows nothing is asked after the failure.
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
        // fail_on_call is passed to the constructor; the two-argument form is needed since it is
        // not a designated field.
        ScriptedEncoder enc([](int, float) -> std::uint64_t { return 10; }, c.fail_on_call);
        auto out = c.lossy ? qe::fit_lossy_search(enc.trial(), 0, 95) : qe::fit_lossless_search(enc.trial(), 0);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "encoder failed");
        EXPECT_EQ(enc.asked.size(), c.trials_made);
    }
}

namespace {

// A small photo with smooth gradients and some texture, so sizes fall with quality and scale.
qe::DecodedPhoto test_photo(std::uint32_t w, std::uint32_t h) {
    // Red rises along x, green along y and blue is noise, giving both gradients and texture for
    // the encoders.
    qe::DecodedPhoto p;
    p.source_path = "/in/test.png";
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t{w} * h * 3);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // A linear congruential step with a fixed seed, so the photo and its encoded sizes are
            // the same on every run.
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

// Each fit is compared byte for byte with a direct encode at the setting it should have chosen.
TEST(FitToSize, RealEncodesReturnExactlyTheChosenTrialsBytes) {
    const qe::DecodedPhoto photo = test_photo(120, 80);
    const auto jpeg95 = qe::encode_image(photo, qe::OutputFormat::Jpeg, 95, 1.0f);
    const auto jpeg_floor = qe::encode_image(photo, qe::OutputFormat::Jpeg, 40, 0.15f);
    const auto png_full = qe::encode_image(photo, qe::OutputFormat::Png, 0, 1.0f);
    const auto png_floor = qe::encode_image(photo, qe::OutputFormat::Png, 0, 0.04f);
    ASSERT_TRUE(jpeg95 && jpeg_floor && png_full && png_floor);

    // A limit equal to the quality-95 full-size output should stop the search at its first trial.
    auto at_limit = qe::fit_lossy_to_size(photo, qe::OutputFormat::Jpeg, jpeg95->bytes.size(), 95);
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->bytes, jpeg95->bytes);

    // With limit 0 nothing fits, so the result is the quality-40 encode at scale 0.15.
    auto nothing_fits = qe::fit_lossy_to_size(photo, qe::OutputFormat::Jpeg, 0, 95);
    ASSERT_TRUE(nothing_fits.has_value());
    EXPECT_EQ(nothing_fits->bytes, jpeg_floor->bytes);
    // 120 x 0.15 = 18 and 80 x 0.15 = 12, the floor's pixel size.
    EXPECT_EQ(nothing_fits->width, 18u);
    EXPECT_EQ(nothing_fits->height, 12u);

    auto png_fits = qe::fit_lossless_to_size(photo, qe::OutputFormat::Png, png_full->bytes.size());
    ASSERT_TRUE(png_fits.has_value());
    EXPECT_EQ(png_fits->bytes, png_full->bytes);

    // One byte under the full-size PNG forces a scale below 1.0, so the width drops under 120.
    auto png_smaller = qe::fit_lossless_to_size(photo, qe::OutputFormat::Png, png_full->bytes.size() - 1);
    ASSERT_TRUE(png_smaller.has_value());
    EXPECT_LE(png_smaller->bytes.size(), png_full->bytes.size() - 1);
    EXPECT_LT(png_smaller->width, 120u);

    // With limit 0 the lossless fit falls back to scale 0.04.
    auto png_none = qe::fit_lossless_to_size(photo, qe::OutputFormat::Png, 0);
    ASSERT_TRUE(png_none.has_value());
    EXPECT_EQ(png_none->bytes, png_floor->bytes);
}

// A full-size output beyond what the format can hold no longer ends the search: out-of-range trials do
// not fit, and the scale stage brings the output into range. Only when the smallest setting is still
// beyond the range is that the fit's error.
TEST(FitToSize, OutputsBeyondTheFormatsRangeAreScaledIntoIt) {
    // max_side bounds the output width; error is only read when fits is false.
    struct Case {
        const char* name;
        qe::OutputFormat format;
        std::uint32_t width, height;
        std::uint64_t limit;
        bool fits;                   // an output comes back
        std::uint32_t max_side;      // which must be within this
        const char* error = nullptr;
    };
    // The failing widths are shown times the floor scale: 120000 x 0.15 = 18000, past WebP's
    // 16383, and 1700000 x 0.04 = 68000, past GIF's 65535.
    const Case cases[] = {
        {"WebP panorama 20,000 x 2, generous cap", qe::OutputFormat::Webp, 20000, 2, 10'000'000, true, 16383},
        {"WebP panorama, cap of 0: the quality-40 floor", qe::OutputFormat::Webp, 20000, 2, 0, true, 16383},
        {"WebP just in range stays full size", qe::OutputFormat::Webp, 16383, 2, 10'000'000, true, 16383},
        {"JPEG beyond 65,500", qe::OutputFormat::Jpeg, 70000, 2, 10'000'000, true, 65500},
        {"GIF beyond 65,535", qe::OutputFormat::Gif, 70000, 2, 10'000'000, true, 65535},
        {"WebP so wide that even scale 0.15 is beyond", qe::OutputFormat::Webp, 120000, 1, 10'000'000, false, 0,
         "WebP output of 18000 x 1 pixels is beyond what the format can hold"},
        {"GIF so wide that even scale 0.04 is beyond", qe::OutputFormat::Gif, 1'700'000, 1, 10'000'000, false, 0,
         "GIF output of 68000 x 1 pixels is beyond what the format can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qe::DecodedPhoto photo = test_photo(c.width, c.height);
        // JPEG and WebP take the quality search; GIF takes the scale-only lossless search.
        const bool lossy = c.format == qe::OutputFormat::Jpeg || c.format == qe::OutputFormat::Webp;
        auto out = lossy ? qe::fit_lossy_to_size(photo, c.format, c.limit, 95)
                         : qe::fit_lossless_to_size(photo, c.format, c.limit);
        if (!c.fits) {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.error);
            continue;
        }
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_LE(out->width, c.max_side);
        EXPECT_GE(out->width, 1u);
        // A photo already within the format's range must keep its full width, not be scaled down.
        if (c.width <= c.max_side) {
            EXPECT_EQ(out->width, c.width);
        }
    }
}

// Every trial size is 10, far under the 1000 limit, so only the range decides whether a trial
// fits.
TEST(FitSearches, TrialsBeyondTheRangeDoNotFitAndTheSearchGoesOn) {
    auto ten = [](int, float) -> std::uint64_t { return 10; };
    {
        // Lossless: beyond above scale 0.3, the bisection settles on the largest scale in range.
        ScriptedEncoder enc{ten};
        // The lossless trace: 1.0 and 0.52 are beyond and count as misses, 0.28 fits, 0.40, 0.34
        // and 0.31 miss, 0.295 fits, 0.3025 misses, and 0.29875 is the last that fitted.
        enc.beyond = [](float s) { return s > 0.3f; };
        auto out = qe::fit_lossless_search(enc.trial(), 1000);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(enc.asked, at_quality(0, {1.0f, 0.5199999809265137f, 0.2800000011920929f, 0.3999999761581421f,
                                            0.3399999737739563f, 0.3100000023841858f, 0.29500001668930054f,
                                            0.30250000953674316f, 0.29875001311302185f}));
        EXPECT_EQ(out->height, scale_tag(0.29875001311302185f));
    }
    {
        // Lossy: one full-size trial is enough to know no quality is in range at full size.
        ScriptedEncoder enc{ten};
        enc.beyond = [](float s) { return s > 0.3f; };
        // A quality-62 output beyond the range at full size sends the search straight to quality
        // 40 scale trials, with no further quality trials.
        auto out = qe::fit_lossy_search(enc.trial(), 1000, 95);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(enc.asked, concat(full_size({62}), at_quality(40, {0.574999988079071f, 0.36250001192092896f,
                                                                     0.2562500238418579f, 0.30937501788139343f,
                                                                     0.28281253576278687f, 0.29609376192092896f,
                                                                     0.302734375f})));
        EXPECT_EQ(out->width, 40u);
        EXPECT_EQ(out->height, scale_tag(0.29609376192092896f));
    }
    // Both searches run down to their smallest setting and return its failure, not a scripted one.
    for (bool lossy : {false, true}) {
        // Beyond the range at every scale: the smallest setting's failure is the fit's error.
        SCOPED_TRACE(lossy ? "lossy" : "lossless");
        ScriptedEncoder enc{ten};
        enc.beyond = [](float) { return true; };
        auto out = lossy ? qe::fit_lossy_search(enc.trial(), 1000, 95) : qe::fit_lossless_search(enc.trial(), 1000);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "beyond the range");
        // The lossy floor is quality 40 at scale 0.15; the lossless floor is quality 0 at scale
        // 0.04.
        const Trial last = lossy ? Trial{40, 0.15f} : Trial{0, 0.04f};
        EXPECT_EQ(enc.asked.back(), last);
    }
}

// Each limit is checked from both sides, on width and on height, against within_format_range and a
// real encode.
TEST(FormatRange, AgreesWithTheEncodersAtEachLimit) {
    struct Case {
        qe::OutputFormat format;
        std::uint32_t width;
        bool within;
    };
    const Case cases[] = {
        {qe::OutputFormat::Webp, 16383, true}, {qe::OutputFormat::Webp, 16384, false},
        {qe::OutputFormat::Jpeg, 65500, true}, {qe::OutputFormat::Jpeg, 65501, false},
        {qe::OutputFormat::Gif, 65535, true},  {qe::OutputFormat::Gif, 65536, false},
        {qe::OutputFormat::Png, 70000, true},  {qe::OutputFormat::Tiff, 70000, true},
        {qe::OutputFormat::Bmp, 70000, true},
    };
    for (const Case& c : cases) {
        // The format is shown as its enum's integer value, as the enum has no name printer here.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " at " + std::to_string(c.width));
        EXPECT_EQ(qe::within_format_range(c.format, c.width, 1), c.within);
        EXPECT_EQ(qe::within_format_range(c.format, 1, c.width), c.within);
        const qe::DecodedPhoto photo = test_photo(c.width, 1);
        EXPECT_EQ(qe::encode_image(photo, c.format, 80, 1.0f).has_value(), c.within);
    }
    // BMP: the padded rows must keep the file size within 32 bits.
    EXPECT_TRUE(qe::within_format_range(qe::OutputFormat::Bmp, 65536, 21845));
    // At 65536 pixels wide a 24-bit row is 196608 bytes, already a multiple of four; 21845 rows
    // come to 4294901760 bytes, under 2^32 with room for headers, while 21846 rows come to
    // 4294967296 + 131072 and overflow.
    EXPECT_FALSE(qe::within_format_range(qe::OutputFormat::Bmp, 65536, 21846));

    // The largest scale in range, to single precision.
    auto s = qe::largest_scale_within_range(qe::OutputFormat::Webp, 20000, 200);
    // The returned scale must bring a 20000-pixel side to 16383 exactly, neither 16384 nor less.
    ASSERT_TRUE(s);
    EXPECT_EQ(qe::scaled_size(20000, 200, *s).first, 16383u);
    // A photo already in range gets the largest scale, 1.0.
    EXPECT_EQ(qe::largest_scale_within_range(qe::OutputFormat::Webp, 300, 200), 1.0f);
}

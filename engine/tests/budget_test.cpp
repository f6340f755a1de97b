/*
 * Tests the budget fit in two layers. search_budget runs with scripted totals, and the tests check
 * the exact sequence of (quality, scale) it measures. fit_batch_to_budget and
 * fit_jpeg_batch_to_budget run with ScriptedSteps, whose decode and encode log every call and make
 * a photo's size width × quality × scale, so counts of decodes and encodes show what was kept,
 * reused or read again. Other tests run the real encoders on generated photos and JPEG files. They
 * check that outputs are the encoder's own bytes at the chosen setting, and that a photo beyond
 * its format's largest side is scaled on its own.
 */
#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qe = quillory::engine;
namespace fs = std::filesystem;

namespace {

// One measured setting. The defaulted == lets a whole expected sequence be compared with a single
// EXPECT_EQ.
struct Measure {
    int quality;
    float scale;
    bool operator==(const Measure&) const = default;
};

// Nine significant digits are enough to round-trip a float, so neighbouring bisection steps print
// differently in a failure message.
std::ostream& operator<<(std::ostream& os, const Measure& m) {
    return os << "(" << m.quality << ", " << std::setprecision(9) << m.scale << ")";
}

// A measuring step with scripted totals that records what it was asked.
struct ScriptedTotals {
    // Gets the quality, the scale and the zero-based index of this call among all measurements.
    std::function<std::optional<std::uint64_t>(int quality, float scale, int call)> total_of;  // none: beyond range
    std::vector<Measure> asked;

    // The returned measure captures this, so the ScriptedTotals must outlive the search that calls
    // it.
    qe::BatchMeasure measure() {
        return [this](std::uint8_t q, float s) -> std::expected<std::optional<std::uint64_t>, std::string> {
            asked.push_back({q, s});
            // The index is taken after the push, so the first measurement is call 0. A plain
            // optional returned by total_of converts to the expected's value.
            return total_of(q, s, static_cast<int>(asked.size()) - 1);
        };
    }
};

std::vector<Measure> full_size(std::vector<int> qualities) {
    std::vector<Measure> out;
    for (int q : qualities) out.push_back({q, 1.0f});
    return out;
}

// Appends scale-stage measurements, which all run at quality 60.
std::vector<Measure> then_at_60(std::vector<Measure> head, std::vector<float> scales) {
    for (float s : scales) head.push_back({60, s});
    return head;
}

// The seven scales measured when none fits. Each is halfway between the floor 0.35 and the last
// miss, starting from 1.0: (0.35 + 1.0) / 2 = 0.675, then (0.35 + 0.675) / 2 = 0.5125, and so on,
// written as the float values the search computes.
const std::vector<float> kScalesAllMiss = {0.675000011920929f, 0.512499988079071f,  0.4312499761581421f,
                                           0.390625f,          0.37031251192092896f, 0.36015623807907104f,
                                           0.3550781011581421f};

// Scripted per-photo steps for the batch fits. A photo's size at (q, s) is
// width * q * s bytes; its decode fails when its file name starts with "bad". Thread-safe, since the
// passes call it from the pool.
struct ScriptedSteps {
    // One call to a step. Quality, scale and format carry meaning only for encodes.
    struct Event {
        char kind;  // 'd' decode, 'e' encode
        std::string name;
        int quality;
        float scale;
        qe::OutputFormat format;
    };
    std::mutex mutex;
    std::vector<Event> log;

    // The width is the number after the first underscore: "b_20" gives 20 and "wide_70000" gives
    // 70000.
    static std::uint32_t width_of(const fs::path& p) {
        const std::string s = p.filename().string();
        return static_cast<std::uint32_t>(std::stoul(s.substr(s.find('_') + 1)));
    }

    // Computed in double and truncated, not rounded. For example, 100 × 95 × 1.0 gives 9500.
    static std::uint64_t size_at(std::uint32_t width, int q, float s) {
        return static_cast<std::uint64_t>(width * q * static_cast<double>(s));
    }

    // Only decode and encode are set; the other BatchSteps fields keep their defaults. With these
    // defaults, every measurement and the final encode decode and encode each photo again, as the
    // chunk-order test checks.
    qe::BatchSteps steps() {
        return {
            [this](const fs::path& p) -> std::expected<qe::DecodedPhoto, std::string> {
                {
                    // The lock covers only the log; the decode work runs outside it.
                    std::lock_guard l(mutex);
                    log.push_back({'d', p.filename().string(), 0, 0, qe::OutputFormat::Unknown});
                }
                // The decode is logged before it fails, so failed decodes are counted too.
                if (p.filename().string().starts_with("bad")) return std::unexpected(p.string() + ": cannot decode");
                qe::DecodedPhoto photo;
                photo.source_path = p;
                photo.width = width_of(p);
                photo.height = 1;
                // file_size is 7 × width, which the tests read back as each output's source_size.
                photo.file_size = 7 * photo.width;
                // One pixel byte per unit of width, so a chunk "a_10", "b_20", "c_30" holds 60
                // bytes against a keeping budget.
                photo.pixels.resize(photo.width);  // what the kept-chunk budget counts
                return photo;
            },
            [this](const qe::DecodedPhoto& photo, qe::OutputFormat f, std::uint8_t q,
                   float s) -> std::expected<qe::EncodedImage, std::string> {
                {
                    std::lock_guard l(mutex);
                    log.push_back({'e', photo.source_path.filename().string(), q, s, f});
                }
                qe::EncodedImage img;
                // Every byte is the format's enum value, so an output's first byte tells which
                // format made it.
                img.bytes.assign(size_at(photo.width, q, s), static_cast<std::uint8_t>(f));
                img.width = static_cast<std::uint32_t>(std::lround(photo.width * static_cast<double>(s)));
                // The height records the quality, so an output shows the quality it was encoded
                // at.
                img.height = q;
                return img;
            },
        };
    }

    // Reads the log without the lock, so it is called only after the fit has returned.
    std::size_t count(char kind, const std::string& name) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Event& e) {
            return e.kind == kind && e.name == name;
        }));
    }
};

// Paths under "/photos". The expected error messages below include this prefix.
std::vector<fs::path> paths_of(std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(fs::path("/photos") / n);
    return out;
}

}  // namespace

TEST(SearchBudget, MeasuresExactlyTheSequenceForEachOutcome) {
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::function<std::optional<std::uint64_t>(int, float, int)> totals;
        std::vector<Measure> expected;
        int quality;
        float scale;
        bool downscaled;
    };
    // Totals that grow with quality (100 bytes per quality step) and with the scale.
    auto by_quality = [](int q, float s, int) { return static_cast<std::uint64_t>(q * 100 * static_cast<double>(s)); };
    // With by_quality and budget 6000, 95 (9500) misses and every quality tried above 60 misses,
    // so the search narrows down to 60. For 4800, even 60 (6000) misses and the scale stage
    // bisects: 0.675 gives 4050 and fits, 0.8375 gives 5025 and misses, 0.75625 (4537) fits,
    // 0.796875 (4781) fits, and 0.8171875, 0.80703 and 0.80195 miss. That leaves 0.796875 as the
    // largest fitting scale.
    const Case cases[] = {
        {"95 equal to the budget fits at once", 9500, by_quality, full_size({95}), 95, 1.0f, false},
        {"60 fits, 61 misses", 6000, by_quality, full_size({95, 60, 77, 68, 63, 61, 60}), 60, 1.0f, false},
        {"94 fits, 95 misses", 9400, by_quality, full_size({95, 60, 77, 86, 91, 93, 94, 95}), 94, 1.0f, false},
        {"a quality in the middle", 8000, by_quality, full_size({95, 60, 77, 86, 81, 79, 80}), 80, 1.0f, false},
        {"budget 0: seven scale steps, the floor 0.35 never measured", 0, by_quality,
         then_at_60(full_size({95, 60}), kScalesAllMiss), 60, 0.35f, true},
        {"60 misses: the scale stage picks the largest fitting scale", 4800, by_quality,
         then_at_60(full_size({95, 60}), {0.675000011920929f, 0.8374999761581421f, 0.7562500238418579f, 0.796875f,
                                          0.817187488079071f, 0.8070312738418579f, 0.801953136920929f}),
         60, 0.796875f, true},
        // Only the first measurement of 60 fits: the quality search finds nothing and hands over to the
        // scale stage with its measurements counted.
        {"60 fits once, then never again", 6000,
         [](int q, float s, int call) -> std::uint64_t {
             // Call 1 is the first measurement of 60 at full size and fits exactly. The later
             // measurement of 60 at the end of the quality search gets 6001 and misses.
             if (q == 60 && s == 1.0f) return call == 1 ? 6000 : 6001;
             // Every other setting is far over 6000, so nothing in the scale stage fits either and
             // the floor is taken.
             return 100000;
         },
         then_at_60(full_size({95, 60, 77, 68, 63, 61, 60}), kScalesAllMiss), 60, 0.35f, true},
        // Some output is beyond its format's range above scale 0.5: those settings do not fit, whatever
        // the budget, and the search goes on to the largest scale in range.
        {"beyond the range above 0.5: the scale stage brings it in", UINT64_MAX,
         [](int, float s, int) -> std::optional<std::uint64_t> {
             // nullopt marks a setting beyond the format's range. With a budget of UINT64_MAX only
             // the range decides: 0.675 and 0.5125 miss, 0.43125 fits, and the bisection closes in
             // on 0.5 from below.
             if (s > 0.5f) return std::nullopt;
             return 1;
         },
         then_at_60(full_size({95, 60}), {0.675000011920929f, 0.512499988079071f, 0.4312499761581421f,
                                          0.47187498211860657f, 0.4921875f, 0.5023437738418579f,
                                          0.49726563692092896f}),
         60, 0.49726563692092896f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTotals totals{c.totals, {}};
        auto result = qe::search_budget(totals.measure(), c.budget);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(totals.asked, c.expected);
        // measurements counts every call, including repeated settings, so it equals the length of
        // the expected sequence.
        EXPECT_EQ(result->measurements, c.expected.size());
        EXPECT_EQ(result->quality, c.quality);
        // Compared exactly as floats, so the search must reproduce the same float midpoints.
        EXPECT_EQ(result->scale, c.scale);
        EXPECT_EQ(result->downscaled, c.downscaled);
    }
}

TEST(SearchBudget, AFailedMeasurementEndsTheSearchWithItsError) {
    // failing is the zero-based call that fails. Call 0 measures 95 and call 1 measures 60. Totals
    // ignore the scale, so with budget 0 both miss and calls 2 to 8 are the seven scale steps.
    // With 6000, 60 fits and the quality search measures 77, 68 and then 63 at call 4.
    for (int failing : {0, 1, 4, 8}) {
        SCOPED_TRACE(failing);
        int calls = 0;
        auto result = qe::search_budget(
            [&](std::uint8_t q, float) -> std::expected<std::optional<std::uint64_t>, std::string> {
                if (calls++ == failing) return std::unexpected(std::string("no room"));
                return q * 100u;
            },
            failing == 4 ? 6000 : 0);  // call 4 is inside the quality search, call 8 inside the scale stage
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "no room");
        // No measurement is made after the failing one.
        EXPECT_EQ(calls, failing + 1);
    }
}

TEST(FitBatchToBudget, EncodesEveryPhotoInItsOwnFormatAtTheChosenSetting) {
    ScriptedSteps script;
    std::vector<qe::DecodedPhoto> photos(3);
    const std::uint32_t widths[] = {10, 30, 20};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each photo gets its own path and file_size, so every output can be matched to its
        // source.
        photos[i].source_path = "/in/p" + std::to_string(i);
        photos[i].width = widths[i];
        photos[i].file_size = 1000 + i;
    }
    const std::vector<const qe::DecodedPhoto*> refs = {&photos[0], &photos[1], &photos[2]};
    const std::vector<qe::OutputFormat> formats = {qe::OutputFormat::Jpeg, qe::OutputFormat::Webp,
                                                   qe::OutputFormat::Png};
    // Batch total at (q, 1.0) is 60 * q; 90 fits 5400 but 91 does not.
    auto fit = qe::fit_batch_to_budget(refs, formats, 5400, script.steps());
    ASSERT_TRUE(fit.has_value());
    EXPECT_STREQ(fit->stage, "quality-only");
    EXPECT_EQ(fit->quality, 90);
    EXPECT_EQ(fit->scale, 1.0f);
    EXPECT_EQ(fit->tries, 2u + 6u + 1u);  // 95, 60, then 77 86 91 88 89 90, then the final encode
    EXPECT_EQ(fit->budget, 5400u);
    // The budget is met exactly: 60 × 90 = 5400.
    EXPECT_EQ(fit->total_out, 5400u);
    ASSERT_EQ(fit->outputs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qe::EncodedOutput& o = fit->outputs[i];
        EXPECT_EQ(o.source_path, photos[i].source_path);
        EXPECT_EQ(o.source_size, 1000 + i);
        // Each output's size is its own width times 90: 900, 2700 and 1800.
        EXPECT_EQ(o.out_size, widths[i] * 90u);
        EXPECT_EQ(o.bytes.size(), o.out_size);
        EXPECT_EQ(o.bytes.at(0), static_cast<std::uint8_t>(formats[i]));  // made in its own format
        // The scripted encode stores the quality as the height.
        EXPECT_EQ(o.height, 90u);
    }
    for (const auto& e : script.log) {
        // fit_batch_to_budget gets photos already decoded, so every logged event is an encode.
        // Each name's last digit indexes formats.
        const std::size_t i = static_cast<std::size_t>(e.name.back() - '0');
        EXPECT_EQ(e.format, formats[i]) << e.name;
    }
}

TEST(FitBatchToBudget, ReusingTheChosenMeasurementsOutputsChangesNothingButTheEncodes) {
    std::vector<qe::DecodedPhoto> photos(3);
    const std::uint32_t widths[] = {10, 30, 20};
    std::vector<const qe::DecodedPhoto*> refs;
    for (std::size_t i = 0; i < 3; ++i) {
        photos[i].source_path = "/in/p" + std::to_string(i);
        photos[i].width = widths[i];
        photos[i].file_size = 1000 + i;
        refs.push_back(&photos[i]);
    }
    const std::vector<qe::OutputFormat> formats = {qe::OutputFormat::Jpeg, qe::OutputFormat::Webp,
                                                   qe::OutputFormat::Png};
    // 5400: quality 90 is chosen by the last measurement. 0: scale 0.35 is never measured.
    for (auto [budget, reused] : {std::pair{std::uint64_t{5400}, true}, std::pair{std::uint64_t{0}, false}}) {
        SCOPED_TRACE(budget);
        ScriptedSteps plain_script, reuse_script;
        qe::BatchSteps reuse = reuse_script.steps();
        // With reuse on, the outputs of the measurement that chose the setting become the final
        // outputs.
        reuse.reuse_fitting_outputs = true;
        auto plain = qe::fit_batch_to_budget(refs, formats, budget, plain_script.steps());
        auto saved = qe::fit_batch_to_budget(refs, formats, budget, reuse);
        ASSERT_TRUE(plain && saved);
        EXPECT_EQ(saved->quality, plain->quality);
        EXPECT_EQ(saved->scale, plain->scale);
        // tries counts the final encode even when reused outputs stand in for it.
        EXPECT_EQ(saved->tries, plain->tries);
        EXPECT_EQ(saved->total_out, plain->total_out);
        ASSERT_EQ(saved->outputs.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(saved->outputs[i].bytes, plain->outputs[i].bytes);
            EXPECT_EQ(saved->outputs[i].source_path, plain->outputs[i].source_path);
            EXPECT_EQ(saved->outputs[i].source_size, plain->outputs[i].source_size);
            EXPECT_EQ(saved->outputs[i].width, plain->outputs[i].width);
            EXPECT_EQ(saved->outputs[i].height, plain->outputs[i].height);
        }
        // tries is the measurements plus the one final encode.
        const std::size_t measurements = plain->tries - 1;
        for (const char* name : {"p0", "p1", "p2"}) {
            EXPECT_EQ(plain_script.count('e', name), measurements + 1);
            // At 5400, quality 90 is the last measurement, so no further encode is made. At budget
            // 0 the chosen 0.35 was never measured, so one final encode still runs.
            EXPECT_EQ(reuse_script.count('e', name), measurements + (reused ? 0 : 1));
        }
    }
}

TEST(FitBatchToBudget, EdgeBatches) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> widths;
        std::uint64_t budget;
        const char* stage;
        int quality;
        float scale;
        std::uint32_t tries;
        std::uint64_t total_out;
    };
    // Empty batch: its total of 0 at 95 fits any budget, giving one measurement plus the final
    // encode. 1900 is 2 × 10 × 95. For budget 0, 10 tries are 95 and 60, seven scale steps and the
    // final encode.
    const Case cases[] = {
        {"empty batch", {}, 0, "quality-only", 95, 1.0f, 2, 0},
        {"95 exactly at the budget", {10, 10}, 1900, "quality-only", 95, 1.0f, 2, 1900},
        // At 0.35f (just below 0.35): 209 bytes per photo, over the budget of 0.
        {"budget 0", {10, 10}, 0, "quality+downscale", 60, 0.35f, 10, 418},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSteps script;
        std::vector<qe::DecodedPhoto> photos(c.widths.size());
        std::vector<const qe::DecodedPhoto*> refs;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            photos[i].width = c.widths[i];
            refs.push_back(&photos[i]);
        }
        // All photos are JPEG. The scripted encode uses the format only for its byte value.
        auto fit = qe::fit_batch_to_budget(refs, std::vector(refs.size(), qe::OutputFormat::Jpeg), c.budget,
                                           script.steps());
        ASSERT_TRUE(fit.has_value());
        EXPECT_STREQ(fit->stage, c.stage);
        EXPECT_EQ(fit->quality, c.quality);
        EXPECT_EQ(fit->scale, c.scale);
        EXPECT_EQ(fit->tries, c.tries);
        EXPECT_EQ(fit->total_out, c.total_out);
        EXPECT_EQ(fit->outputs.size(), c.widths.size());
    }
}

TEST(FitJpegBatchToBudget, ChunksDecodeInTurnAndAreEncodedBeforeTheNextChunkIsRead) {
    // The largest count holds the whole batch in one chunk.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{16}, SIZE_MAX}) {
        SCOPED_TRACE(chunk);
        ScriptedSteps script;
        const auto paths = paths_of({"a_10", "b_20", "c_30", "d_10", "e_20", "f_30", "g_10"});
        // Total at (q, 1.0) is 130 * q: 95 misses 12000; 77, 86, 91, 93, 92 are measured and 92 fits.
        auto fit = qe::fit_jpeg_batch_to_budget(paths, 12000, chunk, script.steps());
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(fit->quality, 92);
        // 95 and 60, the five search steps 77, 86, 91, 93 and 92, then the final encode.
        EXPECT_EQ(fit->tries, 2u + 5u + 1u);
        // 130 is 10 + 20 + 30 + 10 + 20 + 30 + 10.
        EXPECT_EQ(fit->total_out, 130u * 92u);
        ASSERT_EQ(fit->outputs.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(fit->outputs[i].source_path, paths[i]);
            // source_size comes from the scripted decode's file_size, 7 × width.
            EXPECT_EQ(fit->outputs[i].source_size, 7u * ScriptedSteps::width_of(paths[i]));
        }

        // Every measurement and the final encode decode every file again, and ask for JPEG only.
        for (const auto& p : paths) {
            EXPECT_EQ(script.count('d', p.filename().string()), fit->tries);
            EXPECT_EQ(script.count('e', p.filename().string()), fit->tries);
        }
        // A chunk's photos are all encoded before any photo of the next chunk is decoded.
        const std::size_t step = std::max<std::size_t>(chunk, 1);
        auto chunk_of = [&](const std::string& name) {
            // Letters a to g index 0 to 6. With chunks of 3, "e_20" is index 4 and falls in chunk
            // 1.
            return static_cast<std::size_t>(name[0] - 'a') / step;
        };
        std::size_t pass_chunk = 0;
        // Decodes not yet matched by an encode, per chunk.
        std::map<std::size_t, std::size_t> open;  // chunk -> decodes not yet encoded
        for (const auto& e : script.log) {
            if (e.kind == 'e') {
                EXPECT_EQ(e.format, qe::OutputFormat::Jpeg);
            }
            const std::size_t c = chunk_of(e.name);
            if (e.kind == 'd') {
                // A decode from a different chunk means the held chunk is done, so all its decodes
                // must already be encoded. Each measurement restarts at chunk 0, and the same
                // check covers the jump back from the last chunk.
                if (c != pass_chunk) {
                    EXPECT_EQ(open[pass_chunk], 0u) << "chunk " << c << " decoded while " << pass_chunk << " was held";
                    pass_chunk = c;
                }
                ++open[c];
            } else {
                // Every encode belongs to the chunk currently held.
                EXPECT_EQ(c, pass_chunk);
                --open[c];
            }
        }
    }
}

TEST(FitJpegBatchToBudget, KeptChunksAndReusedOutputsChangeNothingButTheWorkDone) {
    const auto paths = paths_of({"a_10", "b_20", "c_30", "d_10", "e_20", "f_30", "g_10"});
    struct Case {
        const char* name;
        std::uint64_t budget;
        bool reused;  // the final encode reuses the outputs of the measurement that chose the setting
    };
    // 12000: 92 is chosen by the last measurement. 0: scale 0.35 is never measured, so the final encode runs.
    for (const Case& c : {Case{"quality search", 12000, true}, Case{"nothing fits", 0, false}}) {
        SCOPED_TRACE(c.name);
        ScriptedSteps plain_script, saving_script;
        auto plain = qe::fit_jpeg_batch_to_budget(paths, c.budget, 3, plain_script.steps());
        qe::BatchSteps saving = saving_script.steps();
        // Chunks hold 60, 60 and 10 pixel bytes: the first and the last fit in 70, the middle one does not.
        saving.keep_decoded_bytes = 70;
        saving.reuse_fitting_outputs = true;
        auto saved = qe::fit_jpeg_batch_to_budget(paths, c.budget, 3, saving);
        ASSERT_TRUE(plain && saved);

        EXPECT_EQ(saved->quality, plain->quality);
        EXPECT_EQ(saved->scale, plain->scale);
        EXPECT_EQ(saved->tries, plain->tries);
        EXPECT_EQ(saved->total_out, plain->total_out);
        EXPECT_STREQ(saved->stage, plain->stage);
        ASSERT_EQ(saved->outputs.size(), plain->outputs.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(saved->outputs[i].bytes, plain->outputs[i].bytes);
            EXPECT_EQ(saved->outputs[i].width, plain->outputs[i].width);
            EXPECT_EQ(saved->outputs[i].source_path, plain->outputs[i].source_path);
            EXPECT_EQ(saved->outputs[i].source_size, plain->outputs[i].source_size);
        }

        const std::size_t measurements = plain->tries - 1;
        // a, c and g lie in the chunks that fit in 70 bytes (60 + 10), so each is decoded once for
        // the whole fit.
        for (const char* kept : {"a_10", "c_30", "g_10"}) EXPECT_EQ(saving_script.count('d', kept), 1u) << kept;
        for (const char* redone : {"d_10", "f_30"}) {
            // d and f lie in the middle chunk. They are decoded for every measurement, plus once
            // for the final encode only when it is not served from reused outputs.
            EXPECT_EQ(saving_script.count('d', redone), measurements + (c.reused ? 0 : 1)) << redone;
        }
        for (const auto& p : paths) {
            // Each photo is encoded once per measurement. The final encode adds one only when
            // outputs were not reused.
            EXPECT_EQ(saving_script.count('e', p.filename().string()), measurements + (c.reused ? 0 : 1));
        }
    }
}

// Kept chunks and kept outputs count against a shared budget together with what other holders count:
// what it has no room for is decoded or encoded again, and nothing but the work done changes.
TEST(FitJpegBatchToBudget, ASharedBudgetHoldsTheKeptChunksAndOutputsBesideOtherHolders) {
    const auto paths = paths_of({"a_10", "b_20", "c_30", "d_10", "e_20", "f_30", "g_10"});
    struct Case {
        const char* name;
        std::uint64_t shared;
        std::uint64_t others;  // counted by other holders throughout
        bool chunks_kept;
        bool reused;
    };
    // Chunks of 3 hold 60, 60 and 10 pixel bytes. Under 12000 the search ends at 92, measured last; two
    // fitting measurements' outputs are held at once, 11830 + 11960 bytes at most.
    const Case cases[] = {
        {"room for all", 130 + 23790, 0, true, true},
        {"room for all beside the others", 130 + 23790 + 1000, 1000, true, true},
        {"room for the chunks, not for an output", 130 + 500, 0, true, false},
        {"the others hold it all", 1000, 1000, false, false},
    };
    // In "room for the chunks, not for an output", 130 covers the chunks (60 + 60 + 10) and the
    // extra 500 is far below one output of 11830 bytes, so no output is kept and the final encode
    // runs. In "the others hold it all", nothing is kept and every try decodes each file again.
    ScriptedSteps plain_script;
    auto plain = qe::fit_jpeg_batch_to_budget(paths, 12000, 3, plain_script.steps());
    ASSERT_TRUE(plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<qe::KeepBudget>(c.shared);
        // The others' bytes are counted before the fit starts and stay counted through it.
        ASSERT_TRUE(shared->try_count(c.others));
        ScriptedSteps script;
        qe::BatchSteps steps = script.steps();
        // The fit's own keeping is unlimited, so only the shared budget limits what is kept.
        steps.keep_decoded_bytes = UINT64_MAX;
        steps.reuse_fitting_outputs = true;
        steps.keep_budget = shared;
        auto fit = qe::fit_jpeg_batch_to_budget(paths, 12000, 3, steps);
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->quality, plain->quality);
        EXPECT_EQ(fit->tries, plain->tries);
        EXPECT_EQ(fit->total_out, plain->total_out);
        ASSERT_EQ(fit->outputs.size(), plain->outputs.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(fit->outputs[i].bytes, plain->outputs[i].bytes);
            EXPECT_EQ(fit->outputs[i].source_path, plain->outputs[i].source_path);
        }
        const std::size_t measurements = plain->tries - 1;
        for (const auto& p : paths) {
            const std::string name = p.filename().string();
            // Kept chunks are decoded once. Otherwise every measurement and the final encode
            // decode each file again.
            EXPECT_EQ(script.count('d', name), c.chunks_kept ? 1u : plain->tries) << name;
            EXPECT_EQ(script.count('e', name), measurements + (c.reused ? 0 : 1)) << name;
        }
        // The fit never pushes the shared count past its capacity, and when it returns it has
        // given back everything it counted.
        EXPECT_LE(shared->peak_counted_bytes(), c.shared);
        EXPECT_EQ(shared->counted_bytes(), c.others);
    }
}

TEST(FitJpegBatchToBudget, UndecodableFileIsAbsentFromTheSearchAndFailsTheFinalEncode) {
    ScriptedSteps script;
    const auto paths = paths_of({"a_10", "b_10", "bad_10", "c_10", "d_10"});
    // Chunks of two: [a, b], [bad, c], [d].
    auto fit = qe::fit_jpeg_batch_to_budget(paths, 3800, 2, script.steps());
    ASSERT_FALSE(fit.has_value());
    EXPECT_EQ(fit.error(), "/photos/bad_10: cannot decode");

    // The search saw four photos (40 * 95 = 3800 fits at once), so it measured once; the final encode
    // stopped at the failing chunk and never read the last one.
    EXPECT_EQ(script.count('d', "a_10"), 2u);
    // bad_10 is decoded, and fails, once in the measurement and once more in the final encode.
    EXPECT_EQ(script.count('d', "bad_10"), 2u);
    EXPECT_EQ(script.count('d', "d_10"), 1u);
    // The total with the same steps leaves the undecodable photo out: 4 × 10 × 95 = 3800. Its
    // decodes come after the counts above were checked.
    EXPECT_EQ(qe::batch_total_size(paths, 2, 95, 1.0f, script.steps()), 3800u);
}

// An output beyond its format's range at full size is made at the largest scale in range, on its own:
// the rest of the batch keeps the quality and scale the budget allows.
TEST(FitBatchToBudget, OutputsBeyondTheFormatsRangeAreScaledIntoIt) {
    auto photo = [](std::uint32_t w, std::uint32_t h) {
        qe::DecodedPhoto p;
        p.width = w;
        p.height = h;
        p.pixels.resize(std::size_t{w} * h * 3);
        for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
        return p;
    };
    struct Case {
        const char* name;
        qe::OutputFormat format;
        std::uint32_t width;
        std::uint64_t budget;
        std::uint32_t max_side;
        const char* stage;
    };
    // For the 60,000-wide case, 60000 × 0.35 = 21000 is still above 16383, so that output's own
    // scale goes below the batch's floor to come into range.
    const Case cases[] = {
        {"WebP 20,000 wide, no byte pressure", qe::OutputFormat::Webp, 20000, UINT64_MAX, 16383, "quality-only"},
        {"WebP 20,000 wide, a budget of 0", qe::OutputFormat::Webp, 20000, 0, 16383, "quality+downscale"},
        {"JPEG 70,000 wide", qe::OutputFormat::Jpeg, 70000, 100'000'000, 65500, "quality-only"},
        {"WebP 60,000 wide: beyond the range even at 0.35", qe::OutputFormat::Webp, 60000, UINT64_MAX, 16383,
         "quality-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qe::DecodedPhoto wide = photo(c.width, 1), small = photo(40, 30);
        // No steps are passed, so the real encoders run.
        auto fit = qe::fit_batch_to_budget({&small, &wide}, {qe::OutputFormat::Jpeg, c.format}, c.budget);
        ASSERT_TRUE(fit.has_value()) << fit.error();
        EXPECT_STREQ(fit->stage, c.stage);
        ASSERT_EQ(fit->outputs.size(), 2u);
        // The small photo is made at the batch's scale exactly.
        EXPECT_EQ(fit->outputs[0].width, qe::scaled_size(40, 30, fit->scale).first);
        EXPECT_LE(fit->outputs[1].width, c.max_side);
        const std::uint32_t at_batch_scale = qe::scaled_size(c.width, 1, fit->scale).first;
        if (at_batch_scale <= c.max_side) {
            EXPECT_EQ(fit->outputs[1].width, at_batch_scale);  // in range at the batch's scale: taken as it is
        } else {
            // When the batch's scale leaves the photo over the limit, its own scale brings it to
            // within 1% of the limit.
            EXPECT_GT(fit->outputs[1].width, c.max_side * 99 / 100);  // the largest in range
        }
    }
}

TEST(FitJpegBatchToBudget, APhotoBeyondJpegsRangeIsScaledIntoIt) {
    ScriptedSteps script;
    // Widths 100, 70000 and 100 in chunks of two. The wide photo is over JPEG's 65500 at full
    // size.
    const auto paths = paths_of({"a_100", "wide_70000", "c_100"});
    auto fit = qe::fit_jpeg_batch_to_budget(paths, UINT64_MAX, 2, script.steps());
    ASSERT_TRUE(fit.has_value()) << fit.error();
    // The wide photo alone is scaled; the others keep quality 95 at full size.
    EXPECT_STREQ(fit->stage, "quality-only");
    EXPECT_EQ(fit->quality, 95);
    EXPECT_EQ(fit->scale, 1.0f);
    ASSERT_EQ(fit->outputs.size(), 3u);
    EXPECT_EQ(fit->outputs[0].width, 100u);
    EXPECT_EQ(fit->outputs[2].width, 100u);
    EXPECT_LE(fit->outputs[1].width, 65500u);
    EXPECT_GT(fit->outputs[1].width, 64000u);
    // No encode was asked beyond the range: the measurement knew from the decoded size.
    for (const auto& e : script.log) {
        if (e.kind == 'e' && e.name == "wide_70000") {
            // The width each encode of the wide photo would have, rounded as the scripted encode
            // rounds it.
            EXPECT_LE(std::lround(70000 * static_cast<double>(e.scale)), 65500);
        }
    }
    // The total at (95, 1.0) counts the wide photo at its largest scale in range.
    const float wide_scale = *qe::largest_scale_within_range(qe::OutputFormat::Jpeg, 70000, 1);
    // The two 100-wide photos at (95, 1.0) plus the wide one at its own in-range scale.
    EXPECT_EQ(qe::batch_total_size(paths, 2, 95, 1.0f, script.steps()),
              2 * ScriptedSteps::size_at(100, 95, 1.0f) + ScriptedSteps::size_at(70000, 95, wide_scale));
}

TEST(FitJpegBatchToBudget, SeveralFailuresInOneChunkReportOneOfThem) {
    ScriptedSteps script;
    const auto paths = paths_of({"bad1_10", "bad2_10", "bad3_10", "a_10"});
    // A chunk of 4 holds the whole batch, so all three failing decodes fall in one chunk and which
    // error is reported is not fixed.
    auto fit = qe::fit_jpeg_batch_to_budget(paths, 100000, 4, script.steps());
    ASSERT_FALSE(fit.has_value());
    EXPECT_TRUE(fit.error() == "/photos/bad1_10: cannot decode" || fit.error() == "/photos/bad2_10: cannot decode" ||
                fit.error() == "/photos/bad3_10: cannot decode")
        << fit.error();
}

namespace {

// Red and blue are gradients and green is noise, so photos of the same size still differ. Path and
// file size come from the seed.
qe::DecodedPhoto test_photo(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    qe::DecodedPhoto p;
    p.source_path = fs::path("/in/photo") / std::to_string(seed);
    p.width = w;
    p.height = h;
    // file_size takes the seed before the loop changes it.
    p.file_size = seed;
    p.pixels.resize(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t i = (std::size_t{y} * w + x) * 3;
            p.pixels[i] = static_cast<std::uint8_t>(x * 255 / w);
            // Bits 24 to 30 of the sequence's state, a value from 0 to 127.
            p.pixels[i + 1] = static_cast<std::uint8_t>((seed >> 24) & 0x7f);
            p.pixels[i + 2] = static_cast<std::uint8_t>(y * 255 / h);
        }
    }
    return p;
}

using fixtures::TempDir;
using fixtures::write_file;

}  // namespace

// One panorama beyond WebP's range in a batch of small photos under an ample budget: the small photos
// keep quality 95 at full size, byte for byte what they are alone, and the panorama takes only the scale
// it needs. Under a budget that needs the scale stage, the small photos get the batch's scale, found for
// the batch as a whole, and the panorama no more than its own.
TEST(FitBatchToBudget, APanoramaBeyondTheRangeLeavesTheOthersAtTheBudgetsSetting) {
    std::vector<qe::DecodedPhoto> photos;
    for (std::uint32_t k = 0; k < 5; ++k) photos.push_back(test_photo(64, 48, k + 1));
    // A 20000 × 2 panorama beside five 64 × 48 photos. WebP's largest side is 16383.
    photos.push_back(test_photo(20000, 2, 9));
    std::vector<const qe::DecodedPhoto*> refs;
    for (const auto& p : photos) refs.push_back(&p);
    const std::vector<qe::OutputFormat> formats(photos.size(), qe::OutputFormat::Webp);
    // The scale that brings the panorama within WebP's range. size_at applies it only to index 5,
    // never raising the scale asked for.
    const float panorama_scale = *qe::largest_scale_within_range(qe::OutputFormat::Webp, 20000, 2);
    auto size_at = [&](std::size_t i, std::uint8_t q, float s) {
        return qe::encode_image(photos[i], qe::OutputFormat::Webp, q, i == 5 ? std::min(s, panorama_scale) : s)->bytes.size();
    };
    // The batch total at (60, 1.0). One byte less makes 60 miss, so the scale stage runs.
    std::uint64_t at_60 = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) at_60 += size_at(i, 60, 1.0f);

    struct Case {
        const char* name;
        std::uint64_t budget;
        const char* stage;
    } cases[] = {{"200 MB", 200'000'000, "quality-only"}, {"just below the batch at 60", at_60 - 1, "quality+downscale"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fit = qe::fit_batch_to_budget(refs, formats, c.budget);
        ASSERT_TRUE(fit.has_value()) << fit.error();
        EXPECT_STREQ(fit->stage, c.stage);
        ASSERT_EQ(fit->outputs.size(), photos.size());
        if (std::string(c.stage) == "quality-only") {
            EXPECT_EQ(fit->quality, 95);
            EXPECT_EQ(fit->scale, 1.0f);
        } else {
            // The scale the small photos allow, not the panorama's 0.82 or below.
            EXPECT_GT(fit->scale, 0.9f);
            EXPECT_LT(fit->scale, 1.0f);
        }
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const float s = i == 5 ? std::min(fit->scale, panorama_scale) : fit->scale;
            EXPECT_EQ(fit->outputs[i].bytes, qe::encode_image(photos[i], qe::OutputFormat::Webp, fit->quality, s)->bytes) << i;
        }
        // 20000 × panorama_scale reaches the limit at either budget, since the batch's scale stays
        // above the panorama's.
        EXPECT_EQ(fit->outputs[5].width, 16383u);
        EXPECT_LE(fit->total_out, c.budget);
    }
}

TEST(FitBatchToBudget, RealOutputsAreTheEncodersBytesAtTheChosenSetting) {
    const std::vector<qe::DecodedPhoto> photos = {test_photo(96, 64, 1), test_photo(80, 80, 2),
                                                  test_photo(64, 100, 3)};
    const std::vector<const qe::DecodedPhoto*> refs = {&photos[0], &photos[1], &photos[2]};
    const std::vector<qe::OutputFormat> formats = {qe::OutputFormat::Jpeg, qe::OutputFormat::Webp,
                                                   qe::OutputFormat::Png};
    // With the batch's own total at 95 as the budget, 95 fits at once: one measurement and the
    // final encode.
    std::uint64_t total95 = 0;
    for (std::size_t i = 0; i < 3; ++i) total95 += qe::encode_image(photos[i], formats[i], 95, 1.0f)->bytes.size();

    struct Case {
        std::uint64_t budget;
        int quality;
        float scale;
        std::uint32_t tries;
    };
    // With budget 0, 95 and 60 miss, the seven scale steps miss, and the floor 0.35 costs a final
    // encode: 10 tries.
    for (const Case& c : {Case{total95, 95, 1.0f, 2}, Case{0, 60, 0.35f, 10}}) {
        SCOPED_TRACE(c.budget);
        auto fit = qe::fit_batch_to_budget(refs, formats, c.budget);
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(fit->quality, c.quality);
        EXPECT_EQ(fit->scale, c.scale);
        EXPECT_EQ(fit->tries, c.tries);
        ASSERT_EQ(fit->outputs.size(), 3u);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto direct = qe::encode_image(photos[i], formats[i], fit->quality, fit->scale);
            ASSERT_TRUE(direct.has_value());
            EXPECT_EQ(fit->outputs[i].bytes, direct->bytes) << i;
            EXPECT_EQ(fit->outputs[i].width, direct->width);
            EXPECT_EQ(fit->outputs[i].height, direct->height);
            EXPECT_EQ(fit->outputs[i].source_size, photos[i].file_size);
            sum += direct->bytes.size();
        }
        EXPECT_EQ(fit->total_out, sum);
    }
}

TEST(FitJpegBatchToBudget, RealFilesFitAndAnUndecodableOneFailsWithItsPath) {
    TempDir dir;
    std::vector<fs::path> paths;
    for (std::uint32_t i = 0; i < 5; ++i) {
        // Widths 64 to 96 in steps of 8, height 48, stored at JPEG quality 92.
        const auto jpeg = qe::encode_jpeg(test_photo(64 + 8 * i, 48, i + 10), 92, 1.0f);
        ASSERT_TRUE(jpeg.has_value());
        paths.push_back(dir.path / std::to_string(i).append(".jpg"));
        write_file(paths.back(), jpeg->bytes);
    }
    // The batch total at quality 80 and full size, with chunks of two, is a budget the quality
    // search meets without downscaling.
    const std::uint64_t budget = qe::batch_total_size(paths, 2, 80, 1.0f);
    ASSERT_GT(budget, 0u);

    auto by_one = qe::fit_jpeg_batch_to_budget(paths, budget, 1);
    auto by_zero = qe::fit_jpeg_batch_to_budget(paths, budget, 0);
    // Chunks of one, zero and three must all give the same bytes; zero also gives the same number
    // of tries as one.
    auto by_three = qe::fit_jpeg_batch_to_budget(paths, budget, 3);
    ASSERT_TRUE(by_one && by_zero && by_three);
    EXPECT_STREQ(by_one->stage, "quality-only");
    EXPECT_LE(by_one->total_out, budget);
    ASSERT_EQ(by_one->outputs.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        auto photo = qe::load_photo(paths[i]);
        ASSERT_TRUE(photo.has_value());
        const auto direct = qe::encode_jpeg(*photo, by_one->quality, 1.0f);
        EXPECT_EQ(by_one->outputs[i].bytes, direct->bytes);
        EXPECT_EQ(by_one->outputs[i].source_path, paths[i]);
        EXPECT_EQ(by_one->outputs[i].source_size, fs::file_size(paths[i]));
        EXPECT_EQ(by_zero->outputs[i].bytes, direct->bytes);
        EXPECT_EQ(by_three->outputs[i].bytes, direct->bytes);
    }
    EXPECT_EQ(by_zero->tries, by_one->tries);

    const fs::path broken = dir.path / "broken.jpg";
    // A few bytes that load_photo cannot decode, inserted as the third path.
    write_file(broken, qe::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'x'});
    paths.insert(paths.begin() + 2, broken);
    auto failed = qe::fit_jpeg_batch_to_budget(paths, budget, 2);
    ASSERT_FALSE(failed.has_value());
    // The error begins with that file's path followed by ": ".
    EXPECT_TRUE(failed.error().starts_with(broken.string() + ": ")) << failed.error();
}

// Kept chunks of real JPEG files: chunks that fit the keeping budget are read together in one pass,
// and that must change nothing but the decodes made.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace qe = quillory::engine;

namespace {

qe::DecodedPhoto gradient(std::uint32_t w, std::uint32_t h, unsigned seed) {
    qe::DecodedPhoto p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
            px[0] = static_cast<std::uint8_t>(x * 255 / w);
            px[1] = static_cast<std::uint8_t>((x * y + seed * 37) & 0xFF);
            px[2] = static_cast<std::uint8_t>(y * 255 / h);
        }
    return p;
}

// The real decoder and encoder, with the decodes of each file counted.
struct CountingSteps {
    std::mutex mutex;
    std::map<std::string, int> decodes;

    qe::BatchSteps steps(std::uint64_t keep) {
        qe::BatchSteps s = qe::default_batch_steps();
        s.decode = [this](const fs::path& p) {
            {
                std::lock_guard l(mutex);
                ++decodes[p.filename().string()];
            }
            return qe::load_photo(p);
        };
        s.keep_decoded_bytes = keep;
        s.reuse_fitting_outputs = false;
        return s;
    }
};

// JPEG files of square gradients, one per (name, side).
std::vector<fs::path> write_gradients(const fixtures::TempDir& dir,
                                      const std::vector<std::pair<std::string, std::uint32_t>>& files) {
    std::vector<fs::path> paths;
    unsigned seed = 1;
    for (const auto& [name, side] : files) {
        const auto jpeg = qe::encode_jpeg(gradient(side, side, seed++), 95, 1.0f);
        if (!jpeg) return {};
        paths.push_back(dir.write(name + ".jpg", jpeg->bytes));
    }
    return paths;
}

void expect_same_fit(const qe::BudgetFit& fit, const qe::BudgetFit& plain) {
    EXPECT_EQ(fit.quality, plain.quality);
    EXPECT_EQ(fit.scale, plain.scale);
    EXPECT_EQ(fit.tries, plain.tries);
    EXPECT_EQ(fit.total_out, plain.total_out);
    ASSERT_EQ(fit.outputs.size(), plain.outputs.size());
    for (std::size_t i = 0; i < fit.outputs.size(); ++i) {
        EXPECT_EQ(fit.outputs[i].source_path, plain.outputs[i].source_path) << i;
        EXPECT_EQ(fit.outputs[i].bytes, plain.outputs[i].bytes) << i;
        EXPECT_EQ(fit.outputs[i].width, plain.outputs[i].width) << i;
    }
}

}  // namespace

TEST(FitJpegBatchKeep, ChunksReadTogetherGiveTheSameFitAndAreDecodedOnce) {
    fixtures::TempDir dir;
    // Chunks of 3: a-c of 8 x 8 (576 pixel bytes), d-f of 16 x 16 (2304), g of 8 x 8 (192).
    const std::vector<std::pair<const char*, std::uint32_t>> files = {
        {"a", 8}, {"b", 8}, {"c", 8}, {"d", 16}, {"e", 16}, {"f", 16}, {"g", 8}};
    std::vector<fs::path> paths;
    unsigned seed = 1;
    for (auto [name, side] : files) {
        const auto jpeg = qe::encode_jpeg(gradient(side, side, seed++), 95, 1.0f);
        ASSERT_TRUE(jpeg.has_value());
        paths.push_back(dir.write(std::string(name) + ".jpg", jpeg->bytes));
    }
    // A budget the quality search meets between 60 and 95, and one only the downscale stage meets.
    const std::uint64_t search_budget = qe::batch_total_size(paths, 3, 80, 1.0f);
    const std::uint64_t downscale_budget = qe::batch_total_size(paths, 3, 60, 0.8f);

    struct Case {
        const char* name;
        std::uint64_t keep;
        const char* once;  // files decoded once by the whole fit; the others every measurement and at the end
    };
    const Case cases[] = {
        {"everything kept, one pass", 1u << 30, "abcdefg"},
        {"first two chunks in one pass, the last one read every time", 576 + 2304, "abcdef"},
        {"first and last chunk kept, the middle one too big", 576 + 192, "abcg"},
        {"only the first chunk", 600, "abc"},
    };
    for (std::uint64_t budget : {search_budget, downscale_budget}) {
        CountingSteps plain_count;
        const auto plain = qe::fit_jpeg_batch_to_budget(paths, budget, 3, plain_count.steps(0));
        ASSERT_TRUE(plain.has_value());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", budget " << budget);
            CountingSteps count;
            const auto fit = qe::fit_jpeg_batch_to_budget(paths, budget, 3, count.steps(c.keep));
            ASSERT_TRUE(fit.has_value());
            EXPECT_EQ(fit->quality, plain->quality);
            EXPECT_EQ(fit->scale, plain->scale);
            EXPECT_EQ(fit->tries, plain->tries);
            EXPECT_EQ(fit->total_out, plain->total_out);
            ASSERT_EQ(fit->outputs.size(), paths.size());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                EXPECT_EQ(fit->outputs[i].source_path, paths[i]);
                EXPECT_EQ(fit->outputs[i].bytes, plain->outputs[i].bytes) << i;
                EXPECT_EQ(fit->outputs[i].width, plain->outputs[i].width) << i;
            }
            for (const auto& p : paths) {
                const std::string name = p.filename().string();
                const bool once = std::string(c.once).find(name[0]) != std::string::npos;
                EXPECT_EQ(count.decodes[name], once ? 1 : static_cast<int>(fit->tries)) << name;
                EXPECT_EQ(plain_count.decodes[name], static_cast<int>(fit->tries)) << name;
            }
        }
    }
}

// A budget shared with other holders: a fit keeps only the chunks it has room for beside what the others
// count, whatever its own keeping allows, and gives back all it counted when it returns.
TEST(FitJpegBatchKeep, ASharedBudgetKeepsOnlyWhatItHasRoomForBesideOtherHolders) {
    fixtures::TempDir dir;
    // Chunks of 3: a-c of 8 x 8 (576 pixel bytes), d-f of 16 x 16 (2304), g of 8 x 8 (192).
    const auto paths = write_gradients(dir, {{"a", 8}, {"b", 8}, {"c", 8}, {"d", 16}, {"e", 16}, {"f", 16}, {"g", 8}});
    ASSERT_EQ(paths.size(), 7u);
    const std::uint64_t budget = qe::batch_total_size(paths, 3, 80, 1.0f);

    struct Case {
        const char* name;
        std::uint64_t shared;
        std::uint64_t others;  // counted by other holders throughout
        const char* once;      // files decoded once by the whole fit
    };
    const Case cases[] = {
        {"room for everything", 1u << 30, 0, "abcdefg"},
        {"room for everything beside the others", 576 + 2304 + 192 + 5000, 5000, "abcdefg"},
        {"the middle chunk too big for the room", 576 + 192, 0, "abcg"},
        {"room for the first chunk beside the others", 5000 + 600, 5000, "abc"},
        {"the others hold it all", 5000, 5000, ""},
    };
    CountingSteps plain_count;
    const auto plain = qe::fit_jpeg_batch_to_budget(paths, budget, 3, plain_count.steps(0));
    ASSERT_TRUE(plain.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<qe::KeepBudget>(c.shared);
        ASSERT_TRUE(shared->try_count(c.others));
        CountingSteps count;
        qe::BatchSteps steps = count.steps(UINT64_MAX);
        steps.keep_budget = shared;
        const auto fit = qe::fit_jpeg_batch_to_budget(paths, budget, 3, steps);
        ASSERT_TRUE(fit.has_value());
        expect_same_fit(*fit, *plain);
        for (const auto& p : paths) {
            const std::string name = p.filename().string();
            const bool once = std::string(c.once).find(name[0]) != std::string::npos;
            EXPECT_EQ(count.decodes[name], once ? 1 : static_cast<int>(fit->tries)) << name;
        }
        EXPECT_LE(shared->peak_counted_bytes(), c.shared);
        EXPECT_EQ(shared->counted_bytes(), c.others);
    }
}

// Without steps of its own a fit counts against the process's budget: with that budget full it keeps
// nothing, and once there is room it keeps the batch.
TEST(FitJpegBatchKeep, TheDefaultKeepingBudgetIsTheProcesss) {
    fixtures::TempDir dir;
    const auto paths = write_gradients(dir, {{"a", 8}, {"b", 8}, {"c", 8}});
    ASSERT_EQ(paths.size(), 3u);
    const std::uint64_t budget = qe::batch_total_size(paths, 2, 80, 1.0f);
    const auto& process = qe::KeepBudget::process();
    ASSERT_GT(process->room(), 1000u);
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "the process's budget full" : "room in it");
        const std::uint64_t filled = full ? process->room() : 0;
        ASSERT_TRUE(process->try_count(filled));
        const std::uint64_t before = process->counted_bytes();
        std::mutex mutex;
        std::map<std::string, int> decodes;
        qe::BatchSteps steps = qe::default_batch_steps();
        steps.decode = [&](const fs::path& p) {
            {
                std::lock_guard l(mutex);
                ++decodes[p.filename().string()];
            }
            return qe::load_photo(p);
        };
        steps.reuse_fitting_outputs = false;
        const auto fit = qe::fit_jpeg_batch_to_budget(paths, budget, 2, steps);
        process->release(filled);
        ASSERT_TRUE(fit.has_value());
        for (const auto& p : paths)
            EXPECT_EQ(decodes[p.filename().string()], full ? static_cast<int>(fit->tries) : 1) << p;
        EXPECT_EQ(process->counted_bytes(), before - filled);
    }
}

// Fits at once on one small budget hold no more than it plus the chunk each is reading, although each
// would keep its whole batch on its own, and their bytes are those of a fit that keeps nothing.
TEST(FitJpegBatchKeep, FitsAtOnceOnOneBudgetHoldItPlusAChunkEachAndGiveTheSameBytes) {
    fixtures::TempDir dir;
    // Twenty photos of 24 x 24 (1728 pixel bytes) in chunks of 2: 3456 bytes a chunk, ten chunks.
    std::vector<std::pair<std::string, std::uint32_t>> files;
    for (char n = 'a'; n < 'a' + 20; ++n) files.push_back({std::string(1, n), 24});
    const auto paths = write_gradients(dir, files);
    ASSERT_EQ(paths.size(), 20u);
    constexpr std::uint64_t kChunk = 2 * 24 * 24 * 3;
    constexpr int kCalls = 3;
    const std::uint64_t shared_bytes = 3 * kChunk;
    // A budget the quality search meets, one only the downscale stage meets, and one quality 95 meets.
    const std::uint64_t budgets[kCalls] = {qe::batch_total_size(paths, 2, 80, 1.0f),
                                           qe::batch_total_size(paths, 2, 60, 0.8f), UINT64_MAX};
    std::vector<qe::BudgetFit> plain;
    for (std::uint64_t b : budgets) {
        CountingSteps none;
        auto fit = qe::fit_jpeg_batch_to_budget(paths, b, 2, none.steps(0));
        ASSERT_TRUE(fit.has_value());
        plain.push_back(std::move(*fit));
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto shared = std::make_shared<qe::KeepBudget>(shared_bytes);
        qe::BatchSteps steps = qe::default_batch_steps();  // keeps fitting outputs too
        steps.keep_decoded_bytes = UINT64_MAX;
        steps.keep_budget = shared;
        std::vector<std::expected<qe::BudgetFit, std::string>> fits(kCalls, std::unexpected(std::string("not run")));
        std::latch start(kCalls);
        std::vector<std::thread> threads;
        for (int t = 0; t < kCalls; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                fits[t] = qe::fit_jpeg_batch_to_budget(paths, budgets[t], 2, steps);
            });
        for (auto& th : threads) th.join();
        for (int t = 0; t < kCalls; ++t) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(fits[t].has_value()) << fits[t].error();
            expect_same_fit(*fits[t], plain[t]);
        }
        EXPECT_GT(shared->peak_counted_bytes(), 0u);
        EXPECT_LE(shared->peak_counted_bytes(), shared_bytes + kCalls * kChunk);
        EXPECT_EQ(shared->counted_bytes(), 0u);
    }
}

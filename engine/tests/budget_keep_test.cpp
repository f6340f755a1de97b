// Kept chunks of real JPEG files: chunks that fit the keeping budget are read together in one pass,
// and that must change nothing but the decodes made.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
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

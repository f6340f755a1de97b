// Kept photos: decoded photos held up to a byte budget, the others decoded again whenever they are asked
// for, and the memory counted for photos in use never far beyond the budget.
#include "quillory/engine/photo_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace qe = quillory::engine;

namespace {

// A decoder of made-up files "name_N": N x 1 pixels whose bytes depend on the name, failing for names
// that start with "bad". Each decode takes a moment so that decodes overlap on the pool.
struct ScriptedDecoder {
    std::mutex mutex;
    std::map<std::string, int> decodes;

    static std::uint32_t width_of(const fs::path& p) {
        const std::string s = p.filename().string();
        return static_cast<std::uint32_t>(std::stoul(s.substr(s.find('_') + 1)));
    }

    qe::KeptPhotos::Decode decode() {
        return [this](const fs::path& p) -> std::expected<qe::DecodedPhoto, std::string> {
            {
                std::lock_guard lock(mutex);
                ++decodes[p.filename().string()];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (p.filename().string().starts_with("bad")) return std::unexpected(p.string() + ": cannot decode");
            qe::DecodedPhoto photo;
            photo.source_path = p;
            photo.width = width_of(p);
            photo.height = 1;
            photo.pixels.resize(std::size_t{photo.width} * 3);
            for (std::size_t i = 0; i < photo.pixels.size(); ++i)
                photo.pixels[i] = static_cast<std::uint8_t>(i * 31 + p.filename().string().size());
            return photo;
        };
    }

    int count(const std::string& name) {
        std::lock_guard lock(mutex);
        return decodes[name];
    }
};

std::vector<fs::path> paths_of(std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(fs::path("/photos") / n);
    return out;
}

// A photo of N pixels counts 3N bytes kept; decoding it again is estimated at 3N + 8N (no file).
constexpr std::uint64_t kept_size(std::uint64_t n) { return 3 * n; }
constexpr std::uint64_t decode_cost(std::uint64_t n) { return 11 * n; }

}  // namespace

TEST(KeptPhotos, KeepsWhatTheBudgetHoldsAndDecodesTheRestAgainEachTime) {
    const auto paths = paths_of({"a_100", "b_200", "c_300"});
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::uint64_t kept;            // bytes kept after load
        std::vector<int> decodes;      // of a, b, c after load and two requests of each
    };
    const Case cases[] = {
        {"room for all", 1'000'000, kept_size(600), {1, 1, 1}},
        {"no room", 0, 0, {3, 3, 3}},
        {"room for the smallest only", kept_size(100), kept_size(100), {1, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDecoder dec;
        qe::KeptPhotos photos(paths, c.budget, dec.decode());
        ASSERT_TRUE(photos.load());
        EXPECT_EQ(photos.kept_bytes(), c.kept);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                auto p = photos.photo(i);
                ASSERT_TRUE(p) << p.error();
                EXPECT_EQ((*p)->width, ScriptedDecoder::width_of(paths[i]));
                EXPECT_EQ((*p)->pixels, (*dec.decode()(paths[i])).pixels);  // the same photo every time
            }
        }
        // The comparisons above decoded each once more.
        EXPECT_EQ(dec.count("a_100") - 2, c.decodes[0]);
        EXPECT_EQ(dec.count("b_200") - 2, c.decodes[1]);
        EXPECT_EQ(dec.count("c_300") - 2, c.decodes[2]);
        EXPECT_EQ(photos.size_of(2), (std::pair<std::uint32_t, std::uint32_t>{300, 1}));
    }
}

// Files that hold just a PNG signature and header for N x 1 pixels, so that their size is known before
// the first decode; the scripted decoder makes the photo.
fs::path png_header_file(const fs::path& dir, const std::string& name, std::uint32_t width) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, 1u})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    const fs::path path = dir / name;
    fixtures::write_file(path, b);
    return path;
}

TEST(KeptPhotos, PhotosInUseStayWithinTheBudgetBesidesOneAtATime) {
    fixtures::TempDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 24; ++i) {
        std::string name = "p";
        name += std::to_string(i);
        name += "_1000";
        paths.push_back(png_header_file(dir.path, name, 1000));
    }
    const std::uint64_t cost = 24 + decode_cost(1000);  // the file, then the estimate from its header
    for (std::uint64_t budget : {std::uint64_t{0}, cost, 3 * cost, 8 * cost, 100 * cost}) {
        SCOPED_TRACE(budget);
        ScriptedDecoder dec;
        qe::KeptPhotos photos(paths, budget, dec.decode());
        ASSERT_TRUE(photos.load());
        // Many requests at once, each holding its photo a moment, as the export's passes do.
        tbb::parallel_for(std::size_t{0}, paths.size() * 4, [&](std::size_t k) {
            auto p = photos.photo(k % paths.size());
            ASSERT_TRUE(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        EXPECT_LE(photos.kept_bytes(), budget);
        EXPECT_LE(photos.peak_counted_bytes(), budget + cost);
        if (budget >= 24 * kept_size(1000)) {
            EXPECT_EQ(photos.decodes(), paths.size());  // all kept: nothing decoded twice
        }
    }
}

TEST(KeptPhotos, TheFirstFailureEndsTheLoad) {
    ScriptedDecoder dec;
    qe::KeptPhotos photos(paths_of({"a_10", "bad_10", "c_10"}), 1'000'000, dec.decode());
    auto loaded = photos.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "/photos/bad_10: cannot decode");
}

TEST(KeptPhotos, APhotoThatNoLongerDecodesFailsItsRequest) {
    ScriptedDecoder dec;
    bool broken = false;
    auto base = dec.decode();
    qe::KeptPhotos photos(paths_of({"a_10", "b_10"}), 0, [&](const fs::path& p) -> std::expected<qe::DecodedPhoto, std::string> {
        if (broken && p.filename() == "b_10") return std::unexpected(std::string("b_10: gone"));
        return base(p);
    });
    ASSERT_TRUE(photos.load());
    broken = true;
    EXPECT_TRUE(photos.photo(0));
    auto b = photos.photo(1);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "b_10: gone");
}

// Sources that share a budget count their kept photos together: what one keeps, the other cannot, so it
// decodes again; a kept photo gives its bytes back when its source goes, and the next source keeps again.
TEST(KeptPhotos, SourcesSharingABudgetKeepWhatItHoldsTogether) {
    const auto paths = paths_of({"a_100", "b_100", "c_100"});
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::uint64_t first_kept, second_kept;
    } cases[] = {
        {"room for the first source only", kept_size(300), kept_size(300), 0},
        {"room for both", kept_size(600), kept_size(300), kept_size(300)},
        {"room for four photos", kept_size(400), kept_size(300), kept_size(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<qe::KeepBudget>(c.budget);
        ScriptedDecoder dec;
        {
            qe::KeptPhotos first(paths, budget, dec.decode());
            ASSERT_TRUE(first.load());
            qe::KeptPhotos second(paths, budget, dec.decode());
            ASSERT_TRUE(second.load());
            EXPECT_EQ(first.kept_bytes(), c.first_kept);
            EXPECT_EQ(second.kept_bytes(), c.second_kept);
            EXPECT_EQ(budget->counted_bytes(), c.first_kept + c.second_kept);
            // A photo the second source could not keep is decoded again for each request.
            const std::size_t before = second.decodes();
            ASSERT_TRUE(second.photo(2));
            EXPECT_EQ(second.decodes(), before + (c.second_kept >= kept_size(300) ? 0 : 1));
        }
        EXPECT_EQ(budget->counted_bytes(), 0u);
        qe::KeptPhotos third(paths, budget, dec.decode());
        ASSERT_TRUE(third.load());
        EXPECT_EQ(third.kept_bytes(), std::min(c.budget, kept_size(300)));
    }
}

// Two sources that each hold one photo and ask for more at once, with the budget full of what they keep,
// both go on: each lets one photo through.
TEST(KeptPhotos, SourcesWaitingOnOneBudgetNeverWaitOnEachOther) {
    fixtures::TempDir dir;
    auto files = [&](std::initializer_list<const char*> names) {
        std::vector<fs::path> out;
        for (const char* n : names) out.push_back(png_header_file(dir.path, n, ScriptedDecoder::width_of(n)));
        return out;
    };
    auto budget = std::make_shared<qe::KeepBudget>(kept_size(10));
    ScriptedDecoder dec;
    qe::KeptPhotos a(files({"a_10", "b_1000", "c_1000"}), budget, dec.decode());
    qe::KeptPhotos b(files({"d_1000", "e_1000"}), budget, dec.decode());
    ASSERT_TRUE(a.load());
    ASSERT_TRUE(b.load());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                auto p = (t % 2 ? b : a).photo(1 + (k % 2) * (t % 2 ? 0 : 1));
                ASSERT_TRUE(p);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(a.kept_bytes(), kept_size(10));
    EXPECT_LE(budget->peak_counted_bytes(), kept_size(10) + 2 * (24 + decode_cost(1000)));
}

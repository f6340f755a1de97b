// Peak memory of three large-JPEG batch fits running at once, each over 64 corpus photos (the corpus
// repeated as needed; QUILLORY_BENCH_PHOTOS, default /work/corpus/photos) under 20 MB, chunk 16, with
// the savings on:
//   BM_ThreeJpegFitsAtOnce/0/<keep>: each fit keeps decoded chunks up to a budget of its own (how the
//     fits kept them before they counted against a shared one): up to three times the budget is kept;
//   BM_ThreeJpegFitsAtOnce/1/<keep>: the three count against one shared budget.
// <keep> is the budget in MiB, 0 for a quarter of physical memory (the process's budget; with /1 the
// default steps themselves). outputs_hash, an FNV-1a over every output of the three fits taken modulo
// a million so that all its digits print, is the same in every run whatever the budget.
// Peak RSS is per process: run one benchmark per process (concurrent_jpeg_fit_figures.sh).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_corpus.hpp"
#include "quillory/engine/budget.hpp"

namespace fs = std::filesystem;
namespace qe = quillory::engine;

namespace {

constexpr std::size_t kPhotos = 64;
constexpr int kFits = 3;
constexpr std::uint64_t kBudget = 20'000'000;

double outputs_hash(const std::vector<std::expected<qe::BudgetFit, std::string>>& fits) {
    std::uint64_t h = 14695981039346656037ull;
    for (const auto& fit : fits)
        for (const auto& out : fit->outputs)
            for (std::uint8_t b : out.bytes) h = (h ^ b) * 1099511628211ull;
    return static_cast<double>(h % 1'000'000);
}

void BM_ThreeJpegFitsAtOnce(benchmark::State& st) {
    const bool shared = st.range(0) != 0;
    const std::uint64_t keep =
        st.range(1) ? static_cast<std::uint64_t>(st.range(1)) << 20 : qe::default_keep_decoded_bytes();
    const auto corpus = quillory::bench::corpus_by_name();
    if (corpus.empty()) {
        st.SkipWithError("no photos in the corpus");
        return;
    }
    std::vector<fs::path> paths;
    while (paths.size() < kPhotos) paths.push_back(corpus[paths.size() % corpus.size()]);

    auto one_budget = st.range(1) ? std::make_shared<qe::KeepBudget>(keep) : qe::KeepBudget::process();
    std::uint64_t peak_counted = 0;
    std::vector<std::expected<qe::BudgetFit, std::string>> fits(kFits, std::unexpected(std::string("not run")));
    for (auto _ : st) {
        std::vector<qe::BatchSteps> steps(kFits, qe::default_batch_steps());
        for (auto& s : steps) {
            s.keep_decoded_bytes = keep;
            s.keep_budget = shared ? one_budget : nullptr;
        }
        std::vector<std::thread> threads;
        for (int f = 0; f < kFits; ++f)
            threads.emplace_back([&, f] { fits[f] = qe::fit_jpeg_batch_to_budget(paths, kBudget, 16, steps[f]); });
        for (auto& t : threads) t.join();
        peak_counted = one_budget->peak_counted_bytes();
    }
    for (const auto& fit : fits)
        if (!fit) {
            st.SkipWithError(fit.error().c_str());
            return;
        }
    st.counters["photos_each"] = static_cast<double>(paths.size());
    st.counters["keep_MiB"] = static_cast<double>(keep >> 20);
    st.counters["peak_counted_MiB"] = shared ? static_cast<double>(peak_counted) / 1048576.0 : 0.0;
    st.counters["quality"] = fits[0]->quality;
    st.counters["tries"] = fits[0]->tries;
    st.counters["peak_rss_MB"] = quillory::bench::peak_rss_mb();
    st.counters["outputs_hash"] = outputs_hash(fits);
}

BENCHMARK(BM_ThreeJpegFitsAtOnce)
    ->ArgsProduct({{0, 1}, {512, 0}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// Peak memory of three general-path exports running at once, each of the same 32 corpus photos as JPEG
// under a budget that quality 95 meets (QUILLORY_BENCH_PHOTOS, default /work/corpus/photos), with a
// keeping budget of 512 MiB:
//   BM_ThreeExportsAtOnce/0: each export counts against a budget of its own (how every export kept
//     photos before the budget was the process's): up to three times the budget is kept;
//   BM_ThreeExportsAtOnce/1: the three share one budget, as the exports of the process now do.
// Peak RSS is per process: run one benchmark per process, e.g.
//   for s in 0 1; do build/release/bench/concurrent_export_memory_bench --benchmark_filter="/$s/"; done
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_corpus.hpp"
#include "quillory/engine/photo_source.hpp"

#if __has_include("backend/export.hpp")
#include "backend/export.hpp"
#define QUILLORY_HAVE_BACKEND 1
#endif

#ifdef QUILLORY_HAVE_BACKEND
namespace fs = std::filesystem;
using namespace quillory::backend;
namespace engine = quillory::engine;

namespace {

constexpr std::size_t kPhotos = 32;
constexpr int kExports = 3;
constexpr std::uint64_t kKeep = std::uint64_t{512} << 20;

void BM_ThreeExportsAtOnce(benchmark::State& st) {
    const bool shared = st.range(0) != 0;
    auto photos = quillory::bench::corpus_by_name();
    if (photos.size() > kPhotos) photos.resize(kPhotos);
    if (photos.empty()) {
        st.SkipWithError("no photos in the corpus");
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "concurrent-export-bench-XXXXXX").string();
    const fs::path work = ::mkdtemp(tmpl.data());
    AppState state(work / "session");
    std::vector<ExportRequest> requests(kExports);
    for (int e = 0; e < kExports; ++e) {
        requests[e].budget_bytes = 4'000'000'000;
        requests[e].out_dir = (work / ("out" + std::to_string(e))).string();
        for (const auto& p : photos) {
            const std::uint64_t id = state.next_photo_id.fetch_add(1);
            state.photo_paths[id] = p;
            requests[e].items.push_back(ExportItem{id, p.stem().string(), "jpg", std::nullopt});
        }
    }
    auto one_budget = std::make_shared<engine::KeepBudget>(kKeep);
    std::uint64_t peak_counted = 0;
    for (auto _ : st) {
        std::vector<std::shared_ptr<engine::KeepBudget>> budgets;
        for (int e = 0; e < kExports; ++e) budgets.push_back(shared ? one_budget : std::make_shared<engine::KeepBudget>(kKeep));
        std::vector<std::optional<std::string>> errors(kExports);
        std::vector<std::thread> threads;
        for (int e = 0; e < kExports; ++e)
            threads.emplace_back([&, e] {
                ExportOptions options;
                options.keep_budget = budgets[e];
                auto r = export_batch(state, requests[e], options);
                if (!r) errors[e] = r.error();
            });
        for (auto& t : threads) t.join();
        for (const auto& err : errors)
            if (err) st.SkipWithError(err->c_str());
        peak_counted = 0;
        for (int e = 0; e < (shared ? 1 : kExports); ++e) peak_counted += budgets[e]->peak_counted_bytes();
        st.PauseTiming();
        for (int e = 0; e < kExports; ++e) fs::remove_all(requests[e].out_dir);
        st.ResumeTiming();
    }
    fs::remove_all(work);
    st.counters["photos_each"] = static_cast<double>(photos.size());
    st.counters["keep_MiB"] = static_cast<double>(kKeep >> 20);
    st.counters["peak_counted_MiB"] = static_cast<double>(peak_counted) / 1048576.0;
    st.counters["peak_rss_MB"] = quillory::bench::peak_rss_mb();
}

BENCHMARK(BM_ThreeExportsAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
#endif

BENCHMARK_MAIN();

// Whole exports of real photos through export_batch: the general path (32 photos under 20 MB) and the
// large-JPEG path (141 items under 50 MB). Photos come from QUILLORY_BENCH_PHOTOS (default
// /work/corpus/photos). Peak RSS is per process: run one benchmark per process (export_figures.sh).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_corpus.hpp"

#if __has_include("backend/export.hpp")
#include "backend/export.hpp"
// Set only when the backend export header is present. Without it, the benchmarks compile out and
// BENCHMARK_MAIN runs nothing.
#define QUILLORY_HAVE_BACKEND 1
#endif

#ifdef QUILLORY_HAVE_BACKEND
namespace fs = std::filesystem;
using namespace quillory::backend;

namespace {

using quillory::bench::corpus_by_name;
using quillory::bench::peak_rss_mb;

// Uses the first photo_count photos by name and registers each of them repeats times under a fresh
// id. Every item points to a photo-path entry in the session state, so there are photo_count ×
// repeats items in all.
void run_export(benchmark::State& st, std::size_t photo_count, std::size_t repeats, std::uint64_t budget) {
    auto photos = corpus_by_name();
    if (photos.size() < photo_count) {
        st.SkipWithError("not enough photos in the corpus");
        return;
    }
    // Too few photos was already rejected above, so this resize can only shorten the list.
    photos.resize(photo_count);
    std::string tmpl = (fs::temp_directory_path() / "export-bench-XXXXXX").string();
    fs::path work = ::mkdtemp(tmpl.data());
    AppState state(work / "session");
    ExportRequest req;
    req.budget_bytes = budget;
    for (std::size_t r = 0; r < repeats; ++r)
        for (const auto& p : photos) {
            std::uint64_t id = state.next_photo_id.fetch_add(1);
            state.photo_paths[id] = p;
            req.items.push_back(ExportItem{id, p.stem().string(), "jpg", std::nullopt});
        }
    std::uint64_t total = 0;
    std::string stage;
    for (auto _ : st) {
        // Everything under work/out is removed while timing is paused, so each iteration exports
        // into a folder that does not exist yet.
        req.out_dir = (work / "out").string();
        auto result = export_batch(state, req);
        if (!result) {
            st.SkipWithError(result.error().c_str());
            break;
        }
        // These counters come from the last successful iteration only.
        total = result->total_out;
        stage = result->stage;
        st.PauseTiming();
        fs::remove_all(work / "out");
        st.ResumeTiming();
    }
    fs::remove_all(work);
    st.counters["items"] = static_cast<double>(req.items.size());
    st.counters["total_MB"] = static_cast<double>(total) / 1e6;
    st.counters["peak_rss_MB"] = peak_rss_mb();
    st.SetLabel(stage);
}

void BM_GeneralPath32Under20MB(benchmark::State& st) { run_export(st, 32, 1, 20'000'000); }
// 47 photos each registered three times gives the 141 items in the name.
void BM_LargeJpegPath141Under50MB(benchmark::State& st) { run_export(st, 47, 3, 50'000'000); }

BENCHMARK(BM_GeneralPath32Under20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LargeJpegPath141Under50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
#endif

BENCHMARK_MAIN();

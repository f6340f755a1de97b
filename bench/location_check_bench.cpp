// The cost of checking every output for a location left, against the export that makes the outputs:
// the copy path (JPEGs without a budget, copied with their location removed) and the encode path (the
// same photos as JPEG under a budget that quality 95 meets, and as PNG). Each benchmark exports the
// corpus (QUILLORY_BENCH_PHOTOS, default /work/corpus/photos) with strip_gps, then times the check alone
// over the files written, one after another; check_percent is that time against the export's.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_corpus.hpp"

#if __has_include("backend/export.hpp")
#include "backend/export.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"
#define QUILLORY_HAVE_BACKEND 1
#endif

#ifdef QUILLORY_HAVE_BACKEND
namespace fs = std::filesystem;
using namespace quillory::backend;
namespace engine = quillory::engine;

namespace {

constexpr std::size_t kPhotos = 32;

void run(benchmark::State& st, const char* format, std::optional<std::uint64_t> budget) {
    auto photos = quillory::bench::corpus_by_name();
    if (photos.size() > kPhotos) photos.resize(kPhotos);
    if (photos.empty()) {
        st.SkipWithError("no photos in the corpus");
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "location-check-bench-XXXXXX").string();
    const fs::path work = ::mkdtemp(tmpl.data());
    AppState state(work / "session");
    ExportRequest req;
    req.budget_bytes = budget;
    req.strip_gps = true;
    for (const auto& p : photos) {
        const std::uint64_t id = state.next_photo_id.fetch_add(1);
        state.photo_paths[id] = p;
        req.items.push_back(ExportItem{id, p.stem().string(), format, std::nullopt});
    }
    double export_s = 0, check_s = 0;
    std::uint64_t bytes = 0;
    for (auto _ : st) {
        req.out_dir = (work / "out").string();
        const auto t0 = std::chrono::steady_clock::now();
        auto result = export_batch(state, req);
        const auto t1 = std::chrono::steady_clock::now();
        if (!result) {
            st.SkipWithError(result.error().c_str());
            break;
        }
        st.PauseTiming();
        std::vector<engine::Bytes> outputs;
        for (const auto& f : result->files) outputs.push_back(engine::read_whole_file(work / "out" / f.file_name).value());
        const auto c0 = std::chrono::steady_clock::now();
        for (const auto& o : outputs) benchmark::DoNotOptimize(engine::output_location_left(o));
        const auto c1 = std::chrono::steady_clock::now();
        for (const auto& o : outputs) bytes += o.size();
        export_s += std::chrono::duration<double>(t1 - t0).count();
        check_s += std::chrono::duration<double>(c1 - c0).count();
        fs::remove_all(work / "out");
        st.ResumeTiming();
    }
    fs::remove_all(work);
    st.counters["photos"] = static_cast<double>(photos.size());
    st.counters["export_ms"] = export_s * 1e3 / static_cast<double>(st.iterations());
    st.counters["check_ms"] = check_s * 1e3 / static_cast<double>(st.iterations());
    st.counters["check_percent"] = export_s > 0 ? 100.0 * check_s / export_s : 0;
    st.counters["out_MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(st.iterations());
}

void BM_CopyPath(benchmark::State& st) { run(st, "jpg", std::nullopt); }
void BM_EncodeJpegUnderBudget(benchmark::State& st) { run(st, "jpg", 4'000'000'000); }
void BM_EncodePng(benchmark::State& st) { run(st, "png", std::nullopt); }

BENCHMARK(BM_CopyPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EncodeJpegUnderBudget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
#endif

BENCHMARK_MAIN();

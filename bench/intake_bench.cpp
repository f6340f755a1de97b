// Hashing speed and whole-intake throughput over real photos, and what a huge file with a photo's first
// bytes costs an ingest.
// Photos: QUILLORY_CORPUS (default /work/corpus/photos), fetched by the corpus script; skipped when absent.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>

#include "quillory/engine/intake.hpp"

namespace eng = quillory::engine;

static void BM_ContentHash(benchmark::State& state) {
    eng::Bytes data(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
    for (auto _ : state) benchmark::DoNotOptimize(eng::content_hash(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ContentHash)->Arg(64 << 10)->Arg(16 << 20);

static std::filesystem::path corpus() {
    const char* env = std::getenv("QUILLORY_CORPUS");
    return env ? env : "/work/corpus/photos";
}

static void BM_CollectMedia(benchmark::State& state) {
    const auto dir = corpus();
    if (!std::filesystem::is_directory(dir)) {
        state.SkipWithError("no corpus folder");
        return;
    }
    std::uint64_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) bytes += e.file_size();
    const auto root = std::filesystem::temp_directory_path() / "quillory-bench-intake";
    for (auto _ : state) {
        const auto r = eng::collect_media({dir}, root);
        benchmark::DoNotOptimize(r.candidates.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CollectMedia)->Unit(benchmark::kMillisecond);

// A sparse file of range(0) GiB that starts like a TIFF: judged by its header and size, it is not read.
static void BM_CollectHugeTiffHeadedFile(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillory-bench-huge-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(tmpl.data());
    const auto file = dir / "huge.tif";
    std::ofstream(file, std::ios::binary).write("II*\0\x08\0\0\0\0\0\0\0", 12);
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(state.range(0)) << 30);
    for (auto _ : state) {
        const auto r = eng::collect_media({file}, dir / "session");
        state.counters["candidates"] = static_cast<double>(r.candidates.size());
        state.counters["other"] = static_cast<double>(r.other_skipped);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CollectHugeTiffHeadedFile)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

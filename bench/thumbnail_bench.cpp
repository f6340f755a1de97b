// Grid thumbnails of every corpus photo on the pool, against vipsthumbnail run over the same files
// with as many processes as the pool has threads.
#include <benchmark/benchmark.h>

#include <thread>

#include <tbb/parallel_for.h>

#include "bench_peers.hpp"
#include "quillory/engine/media.hpp"

namespace {

namespace eng = quillory::engine;
namespace qb = quillory::bench;

const std::vector<std::filesystem::path>& photos() {
    static const auto p = qb::corpus_photos();
    return p;
}

void BM_Thumbnails_All(benchmark::State& state) {
    const auto& files = photos();
    if (files.empty()) return state.SkipWithError("no corpus photos");
    double best = 1e9;
    std::size_t failures = 0;
    for (auto _ : state) {
        std::vector<std::size_t> sizes(files.size());
        const auto t0 = std::chrono::steady_clock::now();
        tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
            auto t = eng::make_thumbnail(files[i], 160);
            sizes[i] = t ? t->jpeg.size() : 0;
        });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        failures = static_cast<std::size_t>(std::count(sizes.begin(), sizes.end(), 0));
    }
    qb::timings()["thumbnails"] = best;
    state.counters["photos"] = static_cast<double>(files.size());
    state.counters["failed"] = static_cast<double>(failures);
}
BENCHMARK(BM_Thumbnails_All)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Peer_Vipsthumbnail(benchmark::State& state) {
    const auto& files = photos();
    if (files.empty()) return state.SkipWithError("no corpus photos");
    const auto list = qb::scratch_dir() / "thumbnail-list.txt";
    const auto out = qb::scratch_dir() / "vips-thumbs";
    std::filesystem::create_directories(out);
    if (FILE* f = std::fopen(list.c_str(), "w")) {
        for (const auto& p : files) std::fprintf(f, "%s\n", p.c_str());
        std::fclose(f);
    }
    const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state)
        qb::timings()["vipsthumbnail"] =
            qb::time_command("xargs -d '\\n' -P " + std::to_string(jobs) + " -n 1 vipsthumbnail --size 160 -o '" +
                             out.string() + "/%s.jpg' < '" + list.string() + "'");
}
BENCHMARK(BM_Peer_Vipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qb::print_ratio("thumbnails", "vipsthumbnail", "<= 1.0");
    return 0;
}

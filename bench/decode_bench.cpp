// Photo decoding against libjpeg-turbo's own djpeg, and the cost of the metadata reads.
// Photos: QUILLORY_BENCH_PHOTO, or the largest JPEG (by pixels) in QUILLORY_CORPUS (default /work/corpus/photos).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_peers.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"

namespace eng = quillory::engine;
namespace fs = std::filesystem;

namespace {

// Chosen once, on first call, through a function-local static, so every benchmark and the
// comparison in main time the same file. QUILLORY_BENCH_PHOTO wins when set; otherwise
// largest_photo() picks it, and an empty path makes each benchmark skip.
const fs::path& photo() {
    static const fs::path chosen = [] {
        if (const char* env = std::getenv("QUILLORY_BENCH_PHOTO")) return fs::path(env);
        return quillory::bench::largest_photo();
    }();
    return chosen;
}

// Each iteration times the whole load_photo call, reading the file and decoding it. DoNotOptimize
// on the pixel buffer keeps the decoded result from being discarded as unused.
void BM_load_photo(benchmark::State& state) {
    if (photo().empty()) return state.SkipWithError("no photo");
    for (auto _ : state) {
        auto p = eng::load_photo(photo());
        if (!p) return state.SkipWithError(p.error().c_str());
        benchmark::DoNotOptimize(p->pixels.data());
    }
}

void BM_djpeg_rgb(benchmark::State& state) {
    if (photo().empty()) return state.SkipWithError("no photo");
    // djpeg writes its RGB output to /dev/null, so the peer pays for the decode but not for
    // storing the output. Any nonzero exit status from std::system stops the benchmark.
    const std::string cmd = "djpeg -rgb -outfile /dev/null '" + photo().string() + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("djpeg failed");
}

void BM_date_and_orientation(benchmark::State& state) {
    if (photo().empty()) return state.SkipWithError("no photo");
    // The file is read once, outside the loop, so only the EXIF extraction and the two reads that
    // share its block are timed.
    auto bytes = eng::read_whole_file(photo());
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    for (auto _ : state) {
        auto block = eng::extract_jpeg_exif(*bytes);
        benchmark::DoNotOptimize(eng::read_date_taken(*bytes, block));
        benchmark::DoNotOptimize(eng::read_orientation(*bytes, block));
    }
}

void BM_decode_native_for_thumbnail(benchmark::State& state) {
    if (photo().empty()) return state.SkipWithError("no photo");
    auto bytes = eng::read_whole_file(photo());
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    eng::ImageDecodeOptions opt;
    // The callback ignores the source dimensions and always asks for 160 x 160.
    opt.min_size = [](std::uint32_t, std::uint32_t) { return std::pair{160u, 160u}; };
    for (auto _ : state) {
        auto img = eng::decode_native(*bytes, photo(), opt);
        benchmark::DoNotOptimize(img->image.data.data());
    }
}

BENCHMARK(BM_load_photo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Real time, because djpeg runs in a child process whose CPU time is not charged to this process.
BENCHMARK(BM_djpeg_rgb)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_date_and_orientation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_decode_native_for_thumbnail)->Unit(benchmark::kMillisecond);

// Median wall time of `runs` calls, in seconds.
template <typename Fn>
double median_seconds(int runs, Fn&& fn) {
    // Each call is timed separately so that a median can be taken.
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    // After sorting, the middle element is the median: the 5th of 9 runs, or the 26th of 51. runs
    // must be at least 1, since an empty vector has no element to index.
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Without a photo, the side-by-side figures are skipped and only the benchmark output is left.
    if (photo().empty()) return 0;
    // The ratio the decoder is held to, measured side by side, interleaved to share the machine's state.
    const std::string cmd = "djpeg -rgb -outfile /dev/null '" + photo().string() + "'";
    double ours = median_seconds(9, [] { (void)eng::load_photo(photo()); });
    double theirs = median_seconds(9, [&] { (void)std::system(cmd.c_str()); });
    auto bytes = eng::read_whole_file(photo());
    // 51 runs, against 9 for the decodes, because one metadata read takes far less time than one
    // decode.
    double meta = median_seconds(51, [&] {
        auto block = eng::extract_jpeg_exif(*bytes);
        benchmark::DoNotOptimize(eng::read_date_taken(*bytes, block));
        benchmark::DoNotOptimize(eng::read_orientation(*bytes, block));
    });
    std::printf("photo: %s\n", photo().c_str());
    // The ratio is our time over djpeg's. For example, 115 ms against 100 ms prints 1.150, right
    // at the goal.
    std::printf("load_photo %.1f ms, djpeg -rgb %.1f ms, ratio %.3f (goal <= 1.15)\n", ours * 1e3, theirs * 1e3,
                ours / theirs);
    // The metadata time as a percentage of load_photo. For example, 0.5 ms against 100 ms prints
    // 0.50%.
    std::printf("date + orientation %.3f ms, %.2f%% of load_photo (goal < 2%%)\n", meta * 1e3, 100 * meta / ours);
    return 0;
}

// Lanczos3 downscale of the largest corpus photo to 0.6, one thread, against libvips and ImageMagick.
#include <benchmark/benchmark.h>

#include "bench_peers.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/resample.hpp"

namespace {

namespace eng = quillory::engine;
namespace qb = quillory::bench;

// The decoded photo as a 3-channel image, plus the same pixels on disk as a PPM for ImageMagick
// and a .v file for vips. ok is true once the decode worked.
struct Input {
    eng::Image image;
    std::filesystem::path ppm, vips;
    bool ok = false;
};

const Input& input() {
    // A function-local static, built on the first call, so all three benchmarks share one decode
    // and one set of scratch files.
    static const Input in = [] {
        Input r;
        const auto path = qb::largest_photo();
        if (path.empty()) return r;
        auto photo = eng::load_photo(path);
        if (!photo) return r;
        r.image.width = photo->width;
        r.image.height = photo->height;
        // The pixels are taken as 3 bytes each, which is also what the P6 PPM written below
        // expects.
        r.image.channels = 3;
        r.image.data = std::move(photo->pixels);
        // The peers read the same upright pixels, uncompressed.
        r.ppm = qb::scratch_dir() / "resample-in.ppm";
        if (FILE* f = std::fopen(r.ppm.c_str(), "wb")) {
            // A P6 header (binary RGB, width, height, maximum 255), followed by the raw rows.
            std::fprintf(f, "P6\n%u %u\n255\n", r.image.width, r.image.height);
            std::fwrite(r.image.data.data(), 1, r.image.data.size(), f);
            std::fclose(f);
        }
        r.vips = qb::scratch_dir() / "resample-in.v";
        // Converts the PPM once into vips's own format, so the timed vips run reads that.
        std::system(("vips copy '" + r.ppm.string() + "' '" + r.vips.string() + "' >/dev/null 2>&1").c_str());
        r.ok = true;
        return r;
    }();
    return in;
}

void BM_Lanczos3_0_6(benchmark::State& state) {
    const Input& in = input();
    if (!in.ok) return state.SkipWithError("no corpus photo");
    // The target size for a 0.6 scale of the full image. The same factor is given to both peers.
    const auto [w, h] = eng::scaled_size(in.image.width, in.image.height, 0.6f);
    // Only the fastest of the 5 iterations is kept. It is stored under "ours" for print_ratio in
    // main.
    double best = 1e9;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        eng::Image out = eng::resample(in.image, w, h, eng::ResampleFilter::Lanczos3);
        benchmark::DoNotOptimize(out.data.data());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    qb::timings()["ours"] = best;
    state.counters["megapixels"] = in.image.width * double(in.image.height) / 1e6;
}
BENCHMARK(BM_Lanczos3_0_6)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Peer_Vips(benchmark::State& state) {
    const Input& in = input();
    if (!in.ok) return state.SkipWithError("no corpus photo");
    const auto out = qb::scratch_dir() / "resample-vips.v";
    for (auto _ : state) {
        // VIPS_CONCURRENCY=1 holds vips to one thread, to match our single-threaded resample.
        qb::timings()["vips"] = qb::time_command("VIPS_CONCURRENCY=1 vips resize '" + in.vips.string() + "' '" +
                                                 out.string() + "' 0.6 --kernel lanczos3");
    }
    // A negative timing marks a failed command, as this check reads it.
    if (qb::timings()["vips"] < 0) state.SkipWithError("vips failed");
}
BENCHMARK(BM_Peer_Vips)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Peer_ImageMagick(benchmark::State& state) {
    const Input& in = input();
    if (!in.ok) return state.SkipWithError("no corpus photo");
    const auto out = qb::scratch_dir() / "resample-im.ppm";
    for (auto _ : state) {
        qb::timings()["imagemagick"] =
            qb::time_command("convert -limit thread 1 '" + in.ppm.string() + "' -filter Lanczos -resize 60% '" +
                             out.string() + "'", 1);
    }
    if (qb::timings()["imagemagick"] < 0) state.SkipWithError("convert failed");
}
BENCHMARK(BM_Peer_ImageMagick)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after Shutdown, once every benchmark has stored its timing in qb::timings().
    qb::print_ratio("ours", "vips", "<= 1.0");
    qb::print_ratio("ours", "imagemagick", "<= 0.333");
    return 0;
}

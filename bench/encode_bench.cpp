// Encoders on corpus photos: JPEG q80 of the largest photo against cjpeg on the same pixels, PNG of a
// 12 MP photo against ImageMagick at zlib level 1 (time and size), and the other formats for reference.
#include <benchmark/benchmark.h>

#include "bench_peers.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"

namespace {

namespace eng = quillory::engine;
namespace qb = quillory::bench;

// A decoded photo together with a PPM copy of its pixels for the peer tools. ok stays false when
// there is no path or the decode fails.
struct Input {
    eng::DecodedPhoto photo;
    std::filesystem::path ppm;
    bool ok = false;
};

Input load(const std::filesystem::path& path, const std::string& ppm_name) {
    Input r;
    if (path.empty()) return r;
    auto photo = eng::load_photo(path);
    if (!photo) return r;
    r.photo = std::move(*photo);
    r.photo.exif.reset();  // the peers write no EXIF either
    r.ppm = qb::scratch_dir() / ppm_name;
    if (FILE* f = std::fopen(r.ppm.c_str(), "wb")) {
        // A binary PPM (P6) header with width, height and a maximum value of 255, followed by the
        // raw pixels. The peers read this file, so they encode the same pixels the engine does.
        std::fprintf(f, "P6\n%u %u\n255\n", r.photo.width, r.photo.height);
        std::fwrite(r.photo.pixels.data(), 1, r.photo.pixels.size(), f);
        std::fclose(f);
    }
    r.ok = true;
    return r;
}

const Input& largest() {
    // Function-local statics, so each photo is decoded and its PPM written only once. The JPEG
    // pair of benchmarks and the PNG pair each share one input.
    static const Input in = load(qb::largest_photo(), "encode-largest.ppm");
    return in;
}
const Input& twelve_mp() {
    static const Input in = load(qb::photo_near(12.0), "encode-12mp.ppm");
    return in;
}

// Keeps the fastest wall time over all iterations, not the mean. bytes ends up holding the size of
// the last output. If the loop never runs, the 1e9 starting value is what gets returned.
double best_of(benchmark::State& state, const eng::DecodedPhoto& photo, eng::OutputFormat f, std::uint8_t q,
               std::size_t& bytes) {
    double best = 1e9;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto out = eng::encode_image(photo, f, q, 1.0f);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // On an encode failure, the comma operator first marks the benchmark as skipped, then
        // returns the best time found so far.
        if (!out) return state.SkipWithError(out.error().c_str()), best;
        bytes = out->bytes.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["megapixels"] = photo.width * double(photo.height) / 1e6;
    return best;
}

void BM_Jpeg_Q80_Largest(benchmark::State& state) {
    if (!largest().ok) return state.SkipWithError("no corpus photo");
    std::size_t bytes = 0;
    // The "jpeg" entry in timings() is paired with "cjpeg" by print_ratio in main.
    qb::timings()["jpeg"] = best_of(state, largest().photo, eng::OutputFormat::Jpeg, 80, bytes);
}
BENCHMARK(BM_Jpeg_Q80_Largest)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Peer_Cjpeg(benchmark::State& state) {
    if (!largest().ok) return state.SkipWithError("no corpus photo");
    const auto out = qb::scratch_dir() / "encode-cjpeg.jpg";
    for (auto _ : state)
        qb::timings()["cjpeg"] = qb::time_command("cjpeg -quality 80 -sample 1x1 -outfile '" + out.string() + "' '" +
                                                  largest().ppm.string() + "'");
}
BENCHMARK(BM_Peer_Cjpeg)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Png_12MP(benchmark::State& state) {
    if (!twelve_mp().ok) return state.SkipWithError("no corpus photo");
    std::size_t bytes = 0;
    qb::timings()["png"] = best_of(state, twelve_mp().photo, eng::OutputFormat::Png, 0, bytes);
    // The size is stored next to the time so that main can compare it with ImageMagick's output.
    qb::timings()["png bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Png_12MP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Peer_ConvertPng(benchmark::State& state) {
    if (!twelve_mp().ok) return state.SkipWithError("no corpus photo");
    const auto out = qb::scratch_dir() / "encode-im.png";
    for (auto _ : state)
        qb::timings()["convert png"] = qb::time_command("convert '" + twelve_mp().ppm.string() +
                                                        "' -define png:compression-level=1 '" + out.string() + "'");
    // The error_code overload of file_size reports a missing output without throwing.
    std::error_code ec;
    qb::timings()["convert png bytes"] = static_cast<double>(std::filesystem::file_size(out, ec));
}
BENCHMARK(BM_Peer_ConvertPng)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Other_12MP(benchmark::State& state) {
    if (!twelve_mp().ok) return state.SkipWithError("no corpus photo");
    std::size_t bytes = 0;
    // The benchmark argument is cast back to OutputFormat; the registration below lists the
    // formats covered.
    best_of(state, twelve_mp().photo, static_cast<eng::OutputFormat>(state.range(0)), 80, bytes);
}
BENCHMARK(BM_Other_12MP)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgName("format")
    ->Arg(static_cast<int>(eng::OutputFormat::Webp))
    ->Arg(static_cast<int>(eng::OutputFormat::Tiff))
    ->Arg(static_cast<int>(eng::OutputFormat::Bmp))
    ->Arg(static_cast<int>(eng::OutputFormat::Gif));

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // print_ratio compares the two named timings and prints the given goal text next to the ratio.
    qb::print_ratio("jpeg", "cjpeg", "<= 1.1");
    qb::print_ratio("png", "convert png", "report");
    const auto& t = qb::timings();
    // The size ratio is printed only when both sizes were recorded and the peer's is positive,
    // which avoids a division by zero. For example, 30,000,000 against 25,000,000 bytes prints
    // 1.200.
    if (t.contains("png bytes") && t.contains("convert png bytes") && t.at("convert png bytes") > 0)
        std::printf("size png / convert png = %.3f (%.0f vs %.0f bytes)\n", t.at("png bytes") / t.at("convert png bytes"),
                    t.at("png bytes"), t.at("convert png bytes"));
    return 0;
}

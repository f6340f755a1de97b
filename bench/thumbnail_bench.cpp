// Grid thumbnails of every corpus photo on the pool, against vipsthumbnail run over the same files
// with as many processes as the pool has threads; then their sharpness: each thumbnail's PSNR against
// an area average of the full-size decode, beside the JPEG step alone and the DCT reduction that only
// covers the box, with the time of both reductions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <tbb/parallel_for.h>

#include "bench_peers.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/media.hpp"
#include "quillory/engine/resample.hpp"

namespace {

namespace eng = quillory::engine;
namespace qb = quillory::bench;

// The corpus list is built once and shared by every benchmark.
const std::vector<std::filesystem::path>& photos() {
    static const auto p = qb::corpus_photos();
    return p;
}

// Builds all thumbnails concurrently with tbb::parallel_for and keeps the best wall time of the
// iterations.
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
            // Each task writes only its own index, so sizes needs no lock. A failed thumbnail is
            // recorded as 0.
            sizes[i] = t ? t->jpeg.size() : 0;
        });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // Failures are counted from the zero sizes of the last iteration only.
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
    // hardware_concurrency may return 0; max makes that at least one job.
    const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    // xargs splits the list on newlines only (-d), gives one file per vipsthumbnail (-n 1) and
    // runs up to jobs of them at once (-P). %s in -o is vipsthumbnail's placeholder for the
    // input's name.
    for (auto _ : state)
        qb::timings()["vipsthumbnail"] =
            qb::time_command("xargs -d '\\n' -P " + std::to_string(jobs) + " -n 1 vipsthumbnail --size 160 -o '" +
                             out.string() + "/%s.jpg' < '" + list.string() + "'");
}
BENCHMARK(BM_Peer_Vipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(1);

// 8-bit RGB of an 8-bit grey or RGB picture (JPEG decodes are one or the other).
eng::Bytes rgb_of(const eng::Image& im) {
    // A 3-channel picture is returned as is. Otherwise each pixel's first channel is copied into
    // R, G and B, so grey 200 becomes 200, 200, 200.
    if (im.channels == 3) return im.data;
    eng::Bytes out(std::size_t{im.width} * im.height * 3);
    for (std::size_t i = 0; i < std::size_t{im.width} * im.height; ++i)
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = im.data[i * im.channels];
    return out;
}

double psnr(const eng::Image& a, const eng::Image& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    const eng::Bytes x = rgb_of(a), y = rgb_of(b);
    double sum = 0;
    // The uint8 values promote to int, so the difference can go negative. The square is taken in
    // double.
    for (std::size_t i = 0; i < x.size(); ++i) sum += (x[i] - y[i]) * double(x[i] - y[i]);
    const double mse = sum / static_cast<double>(x.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::optional<eng::Image> decoded_jpeg(const eng::Bytes& jpeg) {
    // decode_native is given a .jpg name for the bytes, and only the image is kept.
    auto n = eng::decode_native(jpeg, "thumbnail.jpg");
    if (!n) return std::nullopt;
    return std::move(n->image);
}

// The thumbnail made with a DCT reduction that only has to cover the box itself, the area average
// taken over the whole reduced picture (its padded last column and row stretched in): make_thumbnail's
// steps with the earlier reduction, through the public functions.
eng::Bytes thumbnail_covering_box(const std::filesystem::path& path, std::uint32_t box) {
    auto file = eng::read_whole_file(path);
    if (!file) return {};
    const auto exif = eng::extract_jpeg_exif(*file);
    // The date is discarded. DoNotOptimize keeps the call so that the timing holds the same
    // metadata work.
    benchmark::DoNotOptimize(eng::read_date_taken(*file, exif));  // as make_thumbnail does
    const std::uint16_t orientation = eng::read_orientation(*file, exif);
    eng::ImageDecodeOptions options;
    // min_size lets the decoder's DCT reduction shrink the picture only as far as the box-fitted
    // size.
    options.min_size = [box](std::uint32_t w, std::uint32_t h) { return eng::fit_to_box(w, h, box); };
    auto native = eng::decode_native(*file, path, options);
    if (!native) return {};
    // The target comes from the full size, not from the reduced decode, so both thumbnails end at
    // the same size.
    const auto [tw, th] = eng::fit_to_box(native->full_width, native->full_height, box);
    eng::Image small = eng::resample(native->image, tw, th, eng::ResampleFilter::Area);
    // Orientation is applied after the resample, to the small picture. The quality is 78, as in
    // the reference encode below.
    return eng::encode_preview_jpeg(eng::apply_orientation(std::move(small), orientation), 78);
}

// One photo's row: the PSNR of each thumbnail against the reference, the full size and both
// reduction times.
struct Sharpness {
    std::string name;
    std::uint32_t width = 0, height = 0;
    double covering_box = 0, twice_box = 0, jpeg_alone = 0;
    double covering_box_ms = 0, twice_box_ms = 0;
};

// Runs fn three times and returns the fastest, in milliseconds.
template <typename Fn>
double best_ms(Fn&& fn) {
    double best = 1e18;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// One thread a photo, so that the times compare the two reductions and nothing else.
void BM_Thumbnail_Sharpness(benchmark::State& state) {
    const auto& files = photos();
    if (files.empty()) return state.SkipWithError("no corpus photos");
    constexpr std::uint32_t kBox = 160;
    std::vector<Sharpness> rows;
    for (auto _ : state) {
        rows.clear();
        for (const auto& path : files) {
            auto file = eng::read_whole_file(path);
            if (!file) continue;
            const std::uint16_t orientation = eng::read_orientation(*file, eng::extract_jpeg_exif(*file));
            auto full = eng::decode_native(*file, path);
            if (!full) continue;
            const auto [tw, th] = eng::fit_to_box(full->full_width, full->full_height, kBox);
            // The reference is the full decode area-averaged straight to the box size, then
            // oriented. It has the same size as both thumbnails.
            const eng::Image reference =
                eng::apply_orientation(eng::resample(full->image, tw, th, eng::ResampleFilter::Area), orientation);
            Sharpness r;
            r.name = path.filename().string();
            r.width = full->full_width;
            r.height = full->full_height;
            eng::Bytes old_jpeg, new_jpeg;
            r.covering_box_ms = best_ms([&] { old_jpeg = thumbnail_covering_box(path, kBox); });
            r.twice_box_ms = best_ms([&] {
                auto t = eng::make_thumbnail(path, kBox);
                new_jpeg = t ? std::move(t->jpeg) : eng::Bytes{};
            });
            auto old_image = decoded_jpeg(old_jpeg), new_image = decoded_jpeg(new_jpeg);
            // The reference itself through a quality-78 JPEG. Its PSNR is the loss from the JPEG
            // step alone, which the thumbnails can be compared with.
            auto alone = decoded_jpeg(eng::encode_preview_jpeg(reference, 78));
            // A photo is dropped from the table when any of its three decodes fails.
            if (!old_image || !new_image || !alone) continue;
            r.covering_box = psnr(*old_image, reference);
            r.twice_box = psnr(*new_image, reference);
            r.jpeg_alone = psnr(*alone, reference);
            rows.push_back(std::move(r));
        }
    }
    // Rows are printed from the smallest to the largest longer side.
    std::sort(rows.begin(), rows.end(), [](const Sharpness& a, const Sharpness& b) {
        return std::max(a.width, a.height) < std::max(b.width, b.height);
    });
    std::printf("\n%-46s %11s  %9s %9s %9s  %9s %9s\n", "photo", "size", "box dB", "2x box dB", "JPEG dB",
                "box ms", "2x box ms");
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        // With an even count, the median is the mean of the two middle values.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::vector<double> all_old, all_new, mid_old, mid_new;
    double old_ms = 0, new_ms = 0, large_old_ms = 0, large_new_ms = 0;
    for (const auto& r : rows) {
        std::printf("%-46s %5u x %-5u  %9.2f %9.2f %9.2f  %9.1f %9.1f\n", r.name.c_str(), r.width, r.height,
                    r.covering_box, r.twice_box, r.jpeg_alone, r.covering_box_ms, r.twice_box_ms);
        all_old.push_back(r.covering_box);
        all_new.push_back(r.twice_box);
        const std::uint32_t side = std::max(r.width, r.height);
        // The middle band is photos whose longer side is 1,000 to 1,700 px.
        if (side >= 1000 && side <= 1700) mid_old.push_back(r.covering_box), mid_new.push_back(r.twice_box);
        old_ms += r.covering_box_ms;
        new_ms += r.twice_box_ms;
        // 8 × 2 × kBox = 2560 px: from this side up, an eighth of the side is still at least twice
        // the box.
        if (side >= 8 * 2 * kBox) large_old_ms += r.covering_box_ms, large_new_ms += r.twice_box_ms;
    }
    std::printf("median PSNR, all %zu photos: %.2f dB covering the box, %.2f dB twice the box\n", rows.size(),
                median(all_old), median(all_new));
    std::printf("median PSNR, %zu photos of 1,000 to 1,700 px: %.2f dB covering the box, %.2f dB twice the box\n",
                mid_old.size(), median(mid_old), median(mid_new));
    std::printf("time, one thread, all photos: %.0f ms covering the box, %.0f ms twice the box; "
                "photos of %u px and more: %.0f ms, %.0f ms\n",
                old_ms, new_ms, 8 * 2 * kBox, large_old_ms, large_new_ms);
    state.counters["photos"] = static_cast<double>(rows.size());
    // The reported counter is the median PSNR of make_thumbnail's output over all rows.
    state.counters["median_db"] = median(all_new);
}
BENCHMARK(BM_Thumbnail_Sharpness)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// print_ratio compares the stored thumbnail timing with the vipsthumbnail one after all benchmarks
// have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qb::print_ratio("thumbnails", "vipsthumbnail", "<= 1.0");
    return 0;
}

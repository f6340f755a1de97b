// Whole-batch budget fits over real photos (QUILLORY_BENCH_PHOTOS, default /work/corpus/photos).
//
// BM_JpegBatchFit/<MB>/<savings>: the 47 photos under 30 MB (the quality search decides) and 12 MB (the
//   downscale stage decides), with the two savings off (0) and on (1); prints the setting and the
//   average luma SSIM of the outputs against their sources (outputs of a downscale are enlarged back).
// BM_JpegBatchMemory/<savings>: the photos listed three times under 40 MB, chunk 16; prints the peak RSS
//   and the bound chunk x largest decoded photo + all outputs + 300 MB (plus the kept chunks' budget
//   when the savings are on). Peak RSS is per process: run one benchmark per process (budget_figures.sh).
// BM_ResampleOneCore/<scale x 1000>: our Lanczos3 resampler over every photo on one thread, for the floor.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "bench_corpus.hpp"
#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/resample.hpp"

namespace fs = std::filesystem;
namespace qe = quillory::engine;

namespace {

using quillory::bench::corpus_by_name;
using quillory::bench::peak_rss_mb;

// CPU time of every thread of the process, which a busy machine does not inflate as it does wall time.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // tv_usec is microseconds; for example 2 s and 500000 µs add up to 2.5.
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// With savings off, both are disabled: the budget for keeping decoded photos is zeroed and outputs
// are never reused; with savings on, the defaults stand.
qe::BatchSteps steps_with_savings(bool on) {
    qe::BatchSteps steps = qe::default_batch_steps();
    if (!on) {
        steps.keep_decoded_bytes = 0;
        steps.reuse_fitting_outputs = false;
    }
    return steps;
}

// channels is fixed at 3 to match the interleaved three-byte pixels that luma_ssim indexes as i *
// 3.
qe::Image as_image(const qe::DecodedPhoto& p) {
    qe::Image img;
    img.width = p.width;
    img.height = p.height;
    img.channels = 3;
    img.data = p.pixels;
    return img;
}

// Mean SSIM of the luma planes over 8 x 8 windows placed every 4 pixels.
double luma_ssim(const qe::Image& a, const qe::Image& b) {
    // Both images must have the same size and three channels, which is why average_ssim first
    // resamples a smaller output back to the source size.
    const std::uint32_t w = a.width, h = a.height;
    std::vector<float> ya(std::size_t{w} * h), yb(ya.size());
    for (std::size_t i = 0; i < ya.size(); ++i) {
        const auto* pa = &a.data[i * 3];
        const auto* pb = &b.data[i * 3];
        // Luma uses the BT.601 weights.
        ya[i] = 0.299f * pa[0] + 0.587f * pa[1] + 0.114f * pa[2];
        yb[i] = 0.299f * pb[0] + 0.587f * pb[1] + 0.114f * pb[2];
    }
    const double c1 = 6.5025, c2 = 58.5225;  // (0.01 * 255)^2, (0.03 * 255)^2
    double sum = 0;
    std::size_t n = 0;
    // Only windows that fit wholly inside are used, half-overlapping at a stride of 4; for example
    // a width of 20 gives x = 0, 4, 8, 12, so four windows per row.
    for (std::uint32_t y = 0; y + 8 <= h; y += 4) {
        for (std::uint32_t x = 0; x + 8 <= w; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (std::uint32_t j = 0; j < 8; ++j) {
                const float* ra = &ya[std::size_t{y + j} * w + x];
                const float* rb = &yb[std::size_t{y + j} * w + x];
                for (int i = 0; i < 8; ++i) {
                    sa += ra[i];
                    sb += rb[i];
                    saa += double{ra[i]} * ra[i];
                    sbb += double{rb[i]} * rb[i];
                    sab += double{ra[i]} * rb[i];
                }
            }
            const double ma = sa / 64, mb = sb / 64;
            // Variance and covariance come from E[xy] − mean·mean over the 64 samples, in double
            // to limit rounding.
            const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            // The constants keep flat windows (zero mean and variance) from dividing by zero;
            // identical windows score exactly 1.
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++n;
        }
    }
    // An image under 8 pixels in either dimension has no window and scores 1.0.
    return n ? sum / static_cast<double>(n) : 1.0;
}

// paths and outputs must line up index by index; an empty list gives 0/0, which is NaN.
double average_ssim(const std::vector<fs::path>& paths, const std::vector<qe::EncodedOutput>& outputs) {
    fs::path tmp = fs::temp_directory_path() / "budget-bench-ssim.jpg";
    double sum = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto source = qe::load_photo(paths[i]);
        {
            std::FILE* f = std::fopen(tmp.c_str(), "wb");
            if (!f) return NAN;
            std::fwrite(outputs[i].bytes.data(), 1, outputs[i].bytes.size(), f);
            std::fclose(f);
        }
        auto out = qe::load_photo(tmp);
        if (!source || !out) return NAN;
        qe::Image out_img = as_image(*out);
        // Outputs from the downscale stage are smaller; enlarging them with the Triangle filter
        // lets the windows compare the same pixels.
        if (out->width != source->width || out->height != source->height)
            out_img = qe::resample(out_img, source->width, source->height, qe::ResampleFilter::Triangle);
        sum += luma_ssim(as_image(*source), out_img);
    }
    std::error_code ec;
    fs::remove(tmp, ec);
    return sum / static_cast<double>(paths.size());
}

void BM_JpegBatchFit(benchmark::State& st) {
    const auto paths = corpus_by_name();
    if (paths.empty()) {
        st.SkipWithError("no photos in the corpus");
        return;
    }
    // range(0) is decimal megabytes, so 30 gives 30,000,000 bytes; 16 is the chunk size.
    const std::uint64_t budget = static_cast<std::uint64_t>(st.range(0)) * 1'000'000;
    const qe::BatchSteps steps = steps_with_savings(st.range(1) != 0);
    std::expected<qe::BudgetFit, std::string> fit;
    // CPU time is taken around the loop alone; with Iterations(1) it covers exactly one fit.
    const double cpu_before = cpu_seconds();
    for (auto _ : st) {
        fit = qe::fit_jpeg_batch_to_budget(paths, budget, 16, steps);
        benchmark::DoNotOptimize(fit);
    }
    st.counters["cpu_s"] = cpu_seconds() - cpu_before;
    if (!fit) {
        st.SkipWithError(fit.error().c_str());
        return;
    }
    st.counters["photos"] = static_cast<double>(paths.size());
    st.counters["quality"] = fit->quality;
    st.counters["scale"] = fit->scale;
    st.counters["tries"] = fit->tries;
    st.counters["total_MB"] = static_cast<double>(fit->total_out) / 1e6;
    // SSIM is measured after the timed loop, so decoding for quality does not count in the fit's
    // time.
    st.counters["ssim"] = average_ssim(paths, fit->outputs);
}
// ArgsProduct gives four runs: 30 and 12 MB, each with savings 0 and 1.
BENCHMARK(BM_JpegBatchFit)
    ->ArgsProduct({{30, 12}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_JpegBatchMemory(benchmark::State& st) {
    const auto photos = corpus_by_name();
    if (photos.empty()) {
        st.SkipWithError("no photos in the corpus");
        return;
    }
    std::vector<fs::path> paths;
    // Listing every photo three times gives a longer batch under a fixed 40 MB budget, so memory
    // use across many chunks shows up.
    for (int r = 0; r < 3; ++r) paths.insert(paths.end(), photos.begin(), photos.end());
    const bool savings = st.range(0) != 0;
    const qe::BatchSteps steps = steps_with_savings(savings);
    std::expected<qe::BudgetFit, std::string> fit;
    for (auto _ : st) {
        fit = qe::fit_jpeg_batch_to_budget(paths, 40'000'000, 16, steps);
        benchmark::DoNotOptimize(fit);
    }
    if (!fit) {
        st.SkipWithError(fit.error().c_str());
        return;
    }
    std::uint64_t largest = 0, all_decoded = 0;
    for (const auto& p : photos) {
        auto d = qe::load_photo(p);
        if (d) {
            largest = std::max<std::uint64_t>(largest, d->pixels.size());
            // Only the photo list is decoded here, so the factor 3 stands for the three copies in
            // paths.
            all_decoded += 3 * d->pixels.size();
        }
    }
    // The 16 matches the chunk size passed above; for example a 36,000,000-byte largest photo and
    // 40,000,000 output bytes give about 587.5 + 300 ≈ 888 MB.
    const double bound = (16.0 * static_cast<double>(largest) + static_cast<double>(fit->total_out)) / 1048576.0 + 300;
    st.counters["paths"] = static_cast<double>(paths.size());
    st.counters["peak_rss_MB"] = peak_rss_mb();
    st.counters["bound_MB"] = bound;
    // The most the kept chunks can hold: keep_decoded_bytes capped at the decoded size of the
    // whole list, which is 0 when savings are off.
    st.counters["kept_max_MB"] =
        static_cast<double>(std::min<std::uint64_t>(all_decoded, steps.keep_decoded_bytes)) / 1048576.0;
    st.counters["quality"] = fit->quality;
    st.counters["tries"] = fit->tries;
}
BENCHMARK(BM_JpegBatchMemory)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ResampleOneCore(benchmark::State& st) {
    const auto paths = corpus_by_name();
    std::vector<qe::Image> images;
    // Decoding happens before the timed loop, and photos that fail to decode are skipped.
    for (const auto& p : paths) {
        auto d = qe::load_photo(p);
        if (d) images.push_back(as_image(*d));
    }
    const float scale = static_cast<float>(st.range(0)) / 1000.0f;
    // While `one` lives, TBB runs on a single thread, covering the whole timed loop.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : st) {
        for (const auto& img : images) {
            // For example, a 4000-pixel width at scale 0.675 gives 2700, and at 0.513 gives 2052;
            // the max keeps each side at least 1.
            const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(img.width * scale)));
            const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(img.height * scale)));
            benchmark::DoNotOptimize(qe::resample(img, w, h, qe::ResampleFilter::Lanczos3));
        }
    }
}
BENCHMARK(BM_ResampleOneCore)->Arg(675)->Arg(513)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Average luma SSIM of a peer's outputs (QUILLORY_BENCH_COMPARE_DIR, same file names as the sources).
void BM_PeerSsim(benchmark::State& st) {
    const char* dir = std::getenv("QUILLORY_BENCH_COMPARE_DIR");
    if (!dir || !*dir) {
        st.SkipWithError("QUILLORY_BENCH_COMPARE_DIR not set");
        return;
    }
    const auto paths = corpus_by_name();
    std::vector<qe::EncodedOutput> outputs;
    std::uint64_t total = 0;
    for (const auto& p : paths) {
        auto bytes = qe::read_whole_file(fs::path(dir) / p.filename());
        if (!bytes) {
            st.SkipWithError(bytes.error().c_str());
            return;
        }
        total += bytes->size();
        // Only the path and bytes are filled, the only fields average_ssim reads.
        outputs.push_back({p, std::move(*bytes), 0, 0, 0, 0});
    }
    for (auto _ : st) st.counters["ssim"] = average_ssim(paths, outputs);
    st.counters["total_MB"] = static_cast<double>(total) / 1e6;
}
BENCHMARK(BM_PeerSsim)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();

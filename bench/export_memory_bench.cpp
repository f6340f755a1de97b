// Peak memory of a general-path export of eight near-limit PNGs (11,585 x 11,585 RGBA, each just under
// the 512 MiB decode limit), generated into a temporary folder and removed afterwards.
//
// BM_EightNearLimitPngs/<keep>/<budget MB>: keep 0 = the default keeping budget (a quarter of physical
//   memory), 1 = nothing kept (every pass decodes again), 2 = unbounded (every photo kept, decodes not
//   held back: what the path did before it had a keeping budget), 3 = 2 GiB (the quarter of an 8 GiB
//   machine, where the eight photos do not all fit). Budget 0 = none (JPEG files at quality
//   95), else the batch budget in MB. Prints the peak RSS and the goal, a quarter of RAM + 1 GiB.
//   Peak RSS is per process: run one benchmark per process (export_memory_figures.sh).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "bench_corpus.hpp"
#include "quillory/engine/photo_source.hpp"

#if __has_include("backend/export.hpp")
#include "backend/export.hpp"
#define QUILLORY_HAVE_BACKEND 1
#endif

#ifdef QUILLORY_HAVE_BACKEND
namespace fs = std::filesystem;
using namespace quillory::backend;

namespace {

constexpr std::uint32_t kSide = 11585;  // 11,585^2 x 4 bytes is just under 512 MiB
constexpr int kPhotos = 8;

// A photo-like RGBA picture (gradients and some texture), written a row at a time.
bool write_png(const fs::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t{kSide} * 4);
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u);
            png_byte* p = &row[std::size_t{x} * 4];
            p[0] = static_cast<png_byte>(x * 255 / kSide);
            p[1] = static_cast<png_byte>(y * 255 / kSide);
            p[2] = static_cast<png_byte>(((x / 64 + y / 64) % 2) * 96 + (h >> 28));
            p[3] = 255;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void BM_EightNearLimitPngs(benchmark::State& st) {
    const int keep_mode = static_cast<int>(st.range(0));
    const std::uint64_t budget_mb = static_cast<std::uint64_t>(st.range(1));
    std::string tmpl = (fs::temp_directory_path() / "export-memory-bench-XXXXXX").string();
    const fs::path work = ::mkdtemp(tmpl.data());
    if (!write_png(work / "p0.png")) {
        st.SkipWithError("cannot write the PNG");
        fs::remove_all(work);
        return;
    }
    AppState state(work / "session");
    ExportRequest req;
    if (budget_mb) req.budget_bytes = budget_mb * 1'000'000;
    for (int k = 0; k < kPhotos; ++k) {
        std::string stem = "p";
        stem += std::to_string(k);
        const fs::path p = work / (stem + ".png");
        if (k > 0) fs::copy_file(work / "p0.png", p);
        const std::uint64_t id = state.next_photo_id.fetch_add(1);
        state.photo_paths[id] = p;
        req.items.push_back(ExportItem{id, stem, "jpg", std::nullopt});
    }
    ExportOptions options;
    if (keep_mode == 1) options.keep_decoded_bytes = 0;
    if (keep_mode == 2) options.keep_decoded_bytes = UINT64_MAX;
    if (keep_mode == 3) options.keep_decoded_bytes = std::uint64_t{2} << 30;
    std::uint64_t total = 0;
    std::string stage;
    for (auto _ : st) {
        req.out_dir = (work / "out").string();
        auto result = export_batch(state, req, options);
        if (!result) {
            st.SkipWithError(result.error().c_str());
            break;
        }
        total = result->total_out;
        stage = result->stage;
        st.PauseTiming();
        fs::remove_all(work / "out");
        st.ResumeTiming();
    }
    fs::remove_all(work);
    const double quarter_mb = static_cast<double>(quillory::engine::default_keep_decoded_bytes()) / (1024.0 * 1024.0);
    st.counters["total_MB"] = static_cast<double>(total) / 1e6;
    st.counters["peak_rss_MB"] = quillory::bench::peak_rss_mb();
    st.counters["goal_MB"] = quarter_mb + 1024.0;
    st.SetLabel(stage);
}

BENCHMARK(BM_EightNearLimitPngs)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 25}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
#endif

BENCHMARK_MAIN();

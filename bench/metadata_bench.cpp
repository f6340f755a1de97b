// Date and orientation of PNG and HEIC photos against their decode: the reader's path, and the raw
// walk over the container's own EXIF when the reader fails (a PNG with a big compressed text chunk).
// Photos: the largest corpus JPEGs with EXIF (QUILLORY_CORPUS), converted once into
// QUILLORY_BENCH_META_DIR (default /tmp/quillory-metadata-bench) by ImageMagick's convert and heif-enc.
#include <benchmark/benchmark.h>

#include <zlib.h>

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

// The number of JPEGs with readable EXIF and a date that photos() takes. Each gives up to three
// files: a PNG, the same PNG with a big text chunk, and a HEIC.
constexpr std::size_t kPhotos = 3;

// An empty QUILLORY_BENCH_META_DIR counts as unset, because of the *env check.
fs::path work_dir() {
    const char* env = std::getenv("QUILLORY_BENCH_META_DIR");
    return env && *env ? env : "/tmp/quillory-metadata-bench";
}

// Single quotes keep spaces in the path as one argument when std::system hands the command to the
// shell.
std::string quoted(const fs::path& p) { return std::string(1, '\'').append(p.string()).append(1, '\''); }

// Returns true only when every byte went out and fclose succeeded. fclose runs even after a short
// write, so the handle is always closed.
bool write_bytes(const fs::path& p, const eng::Bytes& b) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

// Writes v big-endian, as PNG lengths and CRCs are stored: v = 0x01020304 puts 01 02 03 04 at
// at..at+3.
void put32(eng::Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// The PNG with a 200 KiB compressed comment after IHDR: the EXIF reader gives up on such files.
eng::Bytes with_big_text(eng::Bytes png) {
    eng::Bytes text(200 * 1024, 'A');
    // compressBound gives the worst-case size. compress then sets size to the real compressed
    // length, which the resize below keeps.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    eng::Bytes z(size);
    compress(z.data(), &size, text.data(), static_cast<uLong>(text.size()));
    z.resize(size);
    // 13 bytes: the chunk type zTXt, the keyword Comment, its NUL terminator and the compression
    // method byte 0.
    const std::string head("zTXtComment\0\0", 13);
    eng::Bytes chunk(4 + head.size() + z.size() + 4);
    // The length field counts data only, so the 4 type bytes are taken off: 9 + z.size().
    put32(chunk, 0, static_cast<std::uint32_t>(head.size() - 4 + z.size()));
    std::copy(head.begin(), head.end(), chunk.begin() + 4);
    std::copy(z.begin(), z.end(), chunk.begin() + 4 + static_cast<std::ptrdiff_t>(head.size()));
    // The CRC covers type and data, which runs from offset 4 up to the CRC field, so chunk.size()
    // - 8 bytes.
    put32(chunk, chunk.size() - 4, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 8))));
    // Offset 33 is the 8-byte signature plus IHDR (4 length + 4 type + 13 data + 4 CRC), so the
    // text chunk follows IHDR directly.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// The converted photos, made on the first run.
std::vector<fs::path> photos() {
    std::vector<fs::path> out;
    fs::create_directories(work_dir());
    std::size_t taken = 0;
    for (const fs::path& jpeg : quillory::bench::corpus_photos()) {
        if (taken == kPhotos) break;
        auto bytes = eng::read_whole_file(jpeg);
        // A JPEG that can't be read, has no EXIF block or has no readable date is passed over and
        // does not count toward kPhotos.
        if (!bytes || !eng::extract_jpeg_exif(*bytes) || !eng::read_date_taken(*bytes, eng::extract_jpeg_exif(*bytes)))
            continue;
        ++taken;
        const fs::path stem = work_dir() / jpeg.stem();
        fs::path png = stem.string() + ".png", heic = stem.string() + ".heic", big = stem.string() + ".bigtext.png";
        // Files already in the work folder are reused, so the convert and heif-enc runs happen
        // only on the first run. If convert fails, the photo still counts toward kPhotos but gives
        // no files.
        if (!fs::exists(png) && std::system(std::string("convert ").append(quoted(jpeg)).append(" ").append(quoted(png)).c_str()) != 0) continue;
        // The big-text variant is built from the PNG read back from disk, not from the JPEG.
        if (!fs::exists(big))
            if (auto p = eng::read_whole_file(png)) write_bytes(big, with_big_text(*p));
        // The exit status of heif-enc is ignored. The exists check below decides whether a HEIC is
        // used.
        if (!fs::exists(heic))
            (void)std::system(
                std::string("heif-enc -q 60 ").append(quoted(jpeg)).append(" -o ").append(quoted(heic)).append(" >/dev/null 2>&1").c_str());
        for (const fs::path& p : {png, big, heic})
            if (fs::exists(p)) out.push_back(p);
    }
    return out;
}

// Times fn runs times, sorts the times and returns the middle one; with an even count it takes the
// upper of the two middles. runs must be at least 1, or t[0] is read from an empty vector.
template <typename Fn>
double median_seconds(int runs, Fn&& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// What load_photo does for the metadata of a file held in memory.
void date_and_orientation(const eng::Bytes& bytes) {
    auto block = eng::extract_jpeg_exif(bytes);
    benchmark::DoNotOptimize(eng::read_date_taken(bytes, block));
    benchmark::DoNotOptimize(eng::read_orientation(bytes, block));
}

// The file is read once before timing, so each iteration measures only the metadata reads over
// bytes in memory.
void BM_date_and_orientation(benchmark::State& state, fs::path path) {
    auto bytes = eng::read_whole_file(path);
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    for (auto _ : state) date_and_orientation(*bytes);
}

}  // namespace

// Photos are made before registration, so each file gets its own benchmark, named after it.
int main(int argc, char** argv) {
    const std::vector<fs::path> files = photos();
    for (const fs::path& p : files)
        benchmark::RegisterBenchmark(std::string("BM_date_and_orientation/").append(p.filename().string()).c_str(),
                                     BM_date_and_orientation, p)
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The comparison table below is printed only when some photo was made.
    if (files.empty()) {
        std::printf("no photos: corpus, convert or heif-enc missing\n");
        return 0;
    }
    for (const fs::path& p : files) {
        auto bytes = eng::read_whole_file(p);
        if (!bytes) continue;
        // photo is loaded once, outside the timings, only for the size and date printed.
        auto photo = eng::load_photo(p);
        double decode = median_seconds(5, [&] { (void)eng::load_photo(p); });
        // The metadata time is the median of 51 runs against 5 decodes. The percentage is meta /
        // decode × 100: 0.2 ms against 40 ms prints 0.50%.
        double meta = median_seconds(51, [&] { date_and_orientation(*bytes); });
        std::printf("%-48s %5ux%-5u date %s, orientation %u: read %.3f ms, load_photo %.1f ms, %.2f%% (goal < 2%%)\n",
                    p.filename().c_str(), photo ? photo->width : 0, photo ? photo->height : 0,
                    photo && photo->date_taken ? photo->date_taken->c_str() : "none",
                    eng::read_orientation(*bytes, std::nullopt), meta * 1e3, decode * 1e3, 100 * meta / decode);
    }
    return 0;
}

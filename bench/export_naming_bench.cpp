// Naming 64 outputs "x" in a folder that already holds 50,000 numbered "x (n).jpg": each file probing from
// the plain name (as every export did before), the export's folder that remembers where each name's
// numbering stopped (and lists the folder once for a name found taken many times), and a whole export of
// 64 small photos (copied as they are) into that folder and into an empty one.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if __has_include("backend/export.hpp")
#include "backend/export.hpp"
#include "backend/output_files.hpp"
#include "quillory/engine/encode.hpp"
#define QUILLORY_HAVE_BACKEND 1
#endif

#ifdef QUILLORY_HAVE_BACKEND
namespace fs = std::filesystem;
using namespace quillory::backend;

namespace {

constexpr int kTaken = 50'000;
constexpr int kOutputs = 64;

// A temporary root holding a "taken" folder, filled with 50,000 empty files, and an "empty"
// folder. The destructor removes the whole tree.
struct Folders {
    fs::path root, taken, empty;
    Folders() {
        std::string tmpl = (fs::temp_directory_path() / "naming-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        taken = root / "taken";
        empty = root / "empty";
        fs::create_directories(taken);
        fs::create_directories(empty);
        for (int n = 1; n <= kTaken; ++n) {
            // n == 1 is the plain name x.jpg, so the numbered names that follow run from x (2).jpg
            // to x (50000).jpg.
            const std::string name = n == 1 ? std::string("x.jpg") : std::string("x (").append(std::to_string(n)).append(").jpg");
            ::close(::open((taken / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
    }
    ~Folders() { fs::remove_all(root); }
};

Folders& folders() {
    // A static, so the 50,000 files are created only once, on first use. All four benchmarks share
    // them, and they are removed when the program exits.
    static Folders f;
    return f;
}

// The files made by one run, so that the next finds the folder as it was.
void remove_new(const fs::path& dir) {
    // Removes x (50001).jpg to x (50064).jpg. This counts on the 64 outputs taking exactly the
    // next numbers after the existing ones.
    for (int n = kTaken + 1; n <= kTaken + kOutputs; ++n) fs::remove(dir / std::string("x (").append(std::to_string(n)).append(").jpg"));
}

// A fixed 1000-byte payload, so the timings show the cost of choosing names rather than writing
// data.
const std::vector<std::uint8_t> kData(1000, 0x55);

void BM_EachFileProbesFromThePlainName(benchmark::State& st) {
    const fs::path dir = folders().taken;
    for (auto _ : st) {
        for (int k = 0; k < kOutputs; ++k) benchmark::DoNotOptimize(write_new_file(dir, "x", "jpg", kData));
        st.PauseTiming();
        remove_new(dir);
        st.ResumeTiming();
    }
}

void BM_TheFolderRemembersWhereNumberingStopped(benchmark::State& st) {
    const fs::path dir = folders().taken;
    for (auto _ : st) {
        // The OutputFolder is built inside the loop, so each iteration starts with nothing
        // remembered and pays for its own numbering state.
        OutputFolder folder(dir);
        for (int k = 0; k < kOutputs; ++k) benchmark::DoNotOptimize(folder.write_new_file("x", "jpg", kData));
        st.PauseTiming();
        remove_new(dir);
        st.ResumeTiming();
    }
}

void run_export(benchmark::State& st, bool into_taken) {
    Folders& f = folders();
    AppState state(f.root / "session");
    fs::create_directories(f.root / "photos");
    ExportRequest req;
    req.out_dir = (into_taken ? f.taken : f.empty).string();
    for (int k = 0; k < kOutputs; ++k) {
        quillory::engine::DecodedPhoto photo;
        photo.width = 64;
        photo.height = 48;
        // A flat 64 x 48 RGB picture whose grey level is k × 3, running from 0 to 189.
        photo.pixels.assign(64 * 48 * 3, static_cast<std::uint8_t>(k * 3));
        const fs::path p = f.root / "photos" / std::string("p").append(std::to_string(k)).append(".jpg");
        auto jpeg = quillory::engine::encode_jpeg(photo, 90, 1.0f);
        if (!jpeg) {
            st.SkipWithError("encode failed");
            return;
        }
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->bytes.data()),
                                                 static_cast<std::streamsize>(jpeg->bytes.size()));
        const std::uint64_t id = state.next_photo_id.fetch_add(1);
        state.photo_paths[id] = p;
        // Every item is named "x", so all 64 outputs compete for the same name.
        req.items.push_back(ExportItem{id, "x", "jpg", std::nullopt});
    }
    for (auto _ : st) {
        auto r = export_batch(state, req);
        if (!r) {
            st.SkipWithError(r.error().c_str());
            break;
        }
        st.PauseTiming();
        // The taken folder is restored by removing only the new numbers, while the empty folder is
        // deleted and created again.
        if (into_taken) {
            remove_new(f.taken);
        } else {
            fs::remove_all(f.empty);
            fs::create_directories(f.empty);
        }
        st.ResumeTiming();
    }
}

void BM_ExportOf64IntoTheTakenFolder(benchmark::State& st) { run_export(st, true); }
void BM_ExportOf64IntoAnEmptyFolder(benchmark::State& st) { run_export(st, false); }

// A single iteration, as every output here probes upward from the plain name through the 50,000
// taken ones.
BENCHMARK(BM_EachFileProbesFromThePlainName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TheFolderRemembersWhereNumberingStopped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportOf64IntoTheTakenFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportOf64IntoAnEmptyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
#endif

BENCHMARK_MAIN();

// Extraction of one archive whose 15,000 members all carry the same name ("a.jpg", 1.8 KB each, 27 MB),
// next to the time it takes to create and write the same files under distinct names: what is beyond
// that is the cost of finding free names. Then archives whose central entries all point at one deflated
// member of 1 GiB: what one such member costs an ingest however often it is listed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quillory/engine/intake.hpp"
#include "../engine/tests/hand_zip.hpp"

namespace eng = quillory::engine;
namespace fs = std::filesystem;

namespace {

// 15,000 members × 1,800 bytes ≈ 27 MB of stored data.
constexpr int kMembers = 15000;
constexpr std::size_t kMemberBytes = 1800;

// Xorshift bytes (shifts 13, 17 and 5) seeded from i, so each index has its own sequence. The
// first four bytes are then set to FF D8 FF E0, a JPEG start followed by an APP0 marker.
eng::Bytes member_content(int i) {
    eng::Bytes b(kMemberBytes);
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(i + 1);
    for (auto& v : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = static_cast<std::uint8_t>(x);
    }
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF, b[3] = 0xE0;
    return b;
}

// Reads n bytes little-endian: the bytes 34 12 with n = 2 give 0x1234.
std::uint32_t le(const eng::Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// libzip's writer refuses a name twice: members are written as "00000" ... and renamed in the bytes.
eng::Bytes one_name_archive() {
    std::vector<eng::Bytes> contents;
    for (int i = 0; i < kMembers; ++i) contents.push_back(member_content(i));
    zip_error_t err;
    zip_error_init(&err);
    // An empty in-memory source. zip_source_keep adds a reference, so the source outlives
    // zip_close and can be read back.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (int i = 0; i < kMembers; ++i) {
        char name[8];
        // Five digits, the same length as "a.jpg", so renaming in place below shifts no offsets.
        // "%05d" needs 6 of the 8 bytes.
        std::snprintf(name, sizeof name, "%05d", i);
        const zip_int64_t idx = zip_file_add(z, name, zip_source_buffer(z, contents[i].data(), kMemberBytes, 0), 0);
        // Stored, not deflated, so the member bytes are written as they are.
        zip_set_file_compression(z, idx, ZIP_CM_STORE, 0);
    }
    zip_close(z);
    // After zip_close has written the archive into src, it is reopened, measured and read out
    // whole.
    zip_source_open(src);
    zip_source_seek(src, 0, SEEK_END);
    eng::Bytes out(static_cast<std::size_t>(zip_source_tell(src)));
    zip_source_seek(src, 0, SEEK_SET);
    zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&err);

    // Takes the last end-of-central-directory signature. Its field at offset 16 is where the
    // central directory starts.
    const std::string end_sig = "PK\5\6";
    const std::size_t e = static_cast<std::size_t>(
        std::find_end(out.begin(), out.end(), end_sig.begin(), end_sig.end()) - out.begin());
    std::size_t at = le(out, e + 16, 4);
    const std::string name = "a.jpg";
    for (int i = 0; i < kMembers; ++i) {
        // In a central header, offset 42 holds the local header's offset and the name starts at
        // 46. In a local header, the name starts at 30. Both copies are renamed.
        const std::size_t local = le(out, at + 42, 4);
        std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 46));
        std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(local + 30));
        // The next central header follows 46 fixed bytes plus the name (28), extra (30) and
        // comment (32) lengths.
        at += 46 + le(out, at + 28, 2) + le(out, at + 30, 2) + le(out, at + 32, 2);
    }
    return out;
}

// A mkdtemp folder made once and shared by all benchmarks. Cleanup removes it at the end of main.
fs::path work_dir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "quillory-bench-zip-XXXXXX").string();
        return fs::path(::mkdtemp(tmpl.data()));
    }();
    return dir;
}

// The archive is built and written only on the first call. A failed open or short write aborts the
// run.
fs::path archive_file() {
    static const fs::path path = [] {
        const fs::path p = work_dir() / "one-name.zip";
        const eng::Bytes zip = one_name_archive();
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size())) std::abort();
        ::close(fd);
        return p;
    }();
    return path;
}

void BM_IngestArchiveOfOneName(benchmark::State& state) {
    const fs::path zip = archive_file();
    const fs::path root = work_dir() / "session";
    for (auto _ : state) {
        const eng::CollectedMedia r = eng::collect_media({zip}, root);
        // Every member must become its own candidate even though all carry one name.
        if (r.candidates.size() != kMembers) state.SkipWithError("not every member was extracted");
        // The removal is not timed, and it lets each iteration extract into an empty folder.
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.counters["members"] = kMembers;
}
BENCHMARK(BM_IngestArchiveOfOneName)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same files created exclusively and written, each under a name of its own.
void BM_WriteTheSameFilesUnderDistinctNames(benchmark::State& state) {
    std::vector<eng::Bytes> contents;
    for (int i = 0; i < kMembers; ++i) contents.push_back(member_content(i));
    const fs::path dir = work_dir() / "plain";
    for (auto _ : state) {
        fs::create_directories(dir);
        for (int i = 0; i < kMembers; ++i) {
            // Names like "a (1).jpg", created with O_EXCL, so this times only creation and
            // writing, with no name search.
            const fs::path p = dir / ("a (" + std::to_string(i + 1) + ").jpg");
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, contents[i].data(), kMemberBytes) != static_cast<ssize_t>(kMemberBytes))
                state.SkipWithError("write failed");
            ::close(fd);
        }
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteTheSameFilesUnderDistinctNames)->Unit(benchmark::kMillisecond)->Iterations(3);

// One deflated JPEG-headed member of `range(1)` MiB, listed `range(0)` times in the central directory.
void BM_IngestEntriesSharingOneMember(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    // range(1) is in MiB: 1024 << 20 gives 1 GiB.
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(1)) << 20;
    const fs::path zip = work_dir() / ("shared-" + std::to_string(entries) + ".zip");
    {
        fixtures::HandZip hand;
        // A 12-byte JPEG-headed start, with bytes - 12 passed as the size of the rest.
        const std::size_t m = hand.add("big.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 'b', 'i', 'g', 0, 0, 0, 0, 0}, bytes - 12);
        // Each call adds another central entry, under its own name, pointing at the same member m.
        for (int i = 0; i < entries; ++i) hand.point(m, "big" + std::to_string(i) + ".jpg");
        const eng::Bytes b = hand.finish();
        const int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
        ::close(fd);
        state.counters["archive_bytes"] = static_cast<double>(b.size());
    }
    const fs::path root = work_dir() / "session";
    for (auto _ : state) {
        const eng::CollectedMedia r = eng::collect_media({zip}, root);
        state.counters["candidates"] = static_cast<double>(r.candidates.size());
        state.counters["duplicates"] = static_cast<double>(r.duplicates_skipped);
        state.counters["other"] = static_cast<double>(r.other_skipped);
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    fs::remove(zip);
}
// The arguments are entries and MiB. 65535 is the largest entry count a non-ZIP64 end record can
// hold in its 16-bit field.
BENCHMARK(BM_IngestEntriesSharingOneMember)->Args({1, 1024})->Args({20, 1024})->Args({65535, 1024})->Args({20, 128})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The error_code overload of remove_all keeps the destructor from throwing.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(work_dir(), ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Declared after Initialize, so the work folder is removed at main's return, after every
    // benchmark and Shutdown.
    Cleanup cleanup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

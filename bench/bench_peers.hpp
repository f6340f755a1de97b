// Shared by the engine benchmarks that compare against command-line peers: the corpus photos, a
// wall-clock timer for peer commands, and the ratio lines printed after the run.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillory::bench {

inline std::filesystem::path corpus_dir() {
    if (const char* env = std::getenv("QUILLORY_CORPUS")) return env;
    return "/work/corpus/photos";
}

// The corpus JPEGs, largest file first.
inline std::vector<std::filesystem::path> corpus_photos() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(corpus_dir(), ec)) {
        const auto ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".JPG")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    return out;
}

// Width x height from a JPEG's frame header, 0 when it cannot be found.
inline std::uint64_t jpeg_pixels(const std::filesystem::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return 0;
    std::vector<unsigned char> b(1 << 20);
    b.resize(std::fread(b.data(), 1, b.size(), f));
    std::fclose(f);
    for (std::size_t pos = 2; pos + 9 < b.size() && b[pos] == 0xFF;) {
        const unsigned m = b[pos + 1];
        if (m >= 0xC0 && m <= 0xC2)
            return std::uint64_t(b[pos + 5] << 8 | b[pos + 6]) * std::uint64_t(b[pos + 7] << 8 | b[pos + 8]);
        pos += 2 + (b[pos + 2] << 8 | b[pos + 3]);
    }
    return 0;
}

// The corpus photo with the most pixels, and the one closest to `megapixels`.
inline std::filesystem::path largest_photo() {
    std::filesystem::path best;
    std::uint64_t most = 0;
    for (const auto& p : corpus_photos())
        if (const auto n = jpeg_pixels(p); n > most) most = n, best = p;
    return best;
}
inline std::filesystem::path photo_near(double megapixels) {
    std::filesystem::path best;
    double gap = 1e18;
    for (const auto& p : corpus_photos()) {
        const double d = std::abs(jpeg_pixels(p) / 1e6 - megapixels);
        if (d < gap) gap = d, best = p;
    }
    return best;
}

inline std::filesystem::path scratch_dir() {
    const auto d = std::filesystem::temp_directory_path() / "quillory-bench";
    std::filesystem::create_directories(d);
    return d;
}

// Best wall time in seconds over `runs` runs of a shell command, or a negative value when it fails.
inline double time_command(const std::string& cmd, int runs = 3) {
    double best = -1.0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) return -1.0;
        if (best < 0 || s < best) best = s;
    }
    return best;
}

// Seconds per run of each measured subject, filled by the benchmarks, printed as ratios at the end.
inline std::map<std::string, double>& timings() {
    static std::map<std::string, double> t;
    return t;
}

inline void print_ratio(const std::string& ours, const std::string& peer, const std::string& goal) {
    const auto& t = timings();
    if (!t.contains(ours) || !t.contains(peer) || t.at(peer) <= 0) {
        std::printf("ratio %s / %s: not measured\n", ours.c_str(), peer.c_str());
        return;
    }
    std::printf("ratio %s / %s = %.3f (%.1f ms vs %.1f ms; goal %s)\n", ours.c_str(), peer.c_str(),
                t.at(ours) / t.at(peer), t.at(ours) * 1e3, t.at(peer) * 1e3, goal.c_str());
}

}  // namespace quillory::bench

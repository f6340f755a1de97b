// Shared by the whole-batch benchmarks: the photo folder in name order and the process's peak RSS.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace quillory::bench {

// The JPEGs in QUILLORY_BENCH_PHOTOS (default /work/corpus/photos), by name so runs pick the same ones.
inline std::vector<std::filesystem::path> corpus_by_name() {
    const char* env = std::getenv("QUILLORY_BENCH_PHOTOS");
    const std::filesystem::path dir = env && *env ? env : "/work/corpus/photos";
    std::vector<std::filesystem::path> photos;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        auto ext = e.path().extension().string();
        std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) photos.push_back(e.path());
    }
    std::ranges::sort(photos);
    return photos;
}

inline double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace quillory::bench

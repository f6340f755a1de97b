// Memory that location removal takes for hostile extended XMP, watched through operator new.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "exif_fixtures.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;
using namespace fixtures;

// The replaced operator new hands out malloc blocks, so freeing them with free is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> live{0}, peak{0};

void note_alloc(void* p) {
    if (!watching.load(std::memory_order_relaxed)) return;
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    for (std::size_t old = peak.load(); now > old && !peak.compare_exchange_weak(old, now);) {}
}
void note_free(void* p) {
    if (p && watching.load(std::memory_order_relaxed)) live.fetch_sub(std::min(live.load(), malloc_usable_size(p)));
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    note_free(p);
    std::free(p);
}

TEST(ExtendedXmp, ChunksThatClaimWholePacketsTakeNoMoreThanTheFileHolds) {
    // Each chunk names a GUID of its own and claims a packet of 60 KB, nearly the whole file, of which
    // it holds one byte. Putting each claimed packet together would take 1000 times the file.
    constexpr int kChunks = 1000;
    constexpr std::uint32_t kClaimed = 60000;
    const std::string header("http://ns.adobe.com/xmp/extension/\0", 35);
    JpegSpec spec;
    for (int i = 0; i < kChunks; ++i) {
        char guid[33];
        std::snprintf(guid, sizeof guid, "%032X", static_cast<unsigned>(i));
        std::string s = header + guid;
        for (std::uint32_t v : {kClaimed, 0u})
            for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
        s += 'x';
        spec.extra.emplace_back(JPEG_APP0 + 1, Bytes(s.begin(), s.end()));
    }
    const Bytes file = make_jpeg(spec);
    ASSERT_GT(file.size(), kClaimed);

    live = 0;
    peak = 0;
    watching = true;
    const Bytes out = strip_xmp_gps_in_jpeg(file);
    const auto left = jpeg_location_left(out);
    watching = false;
    EXPECT_EQ(out, file) << "no chunk names a location";
    EXPECT_EQ(left, std::nullopt);
    // The file and its copy, and the reader's own work on small packets.
    EXPECT_LE(peak.load(), 4 * file.size() + (2u << 20)) << "file of " << file.size() << " bytes";
}

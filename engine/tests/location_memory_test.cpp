// Memory that location removal takes for hostile extended XMP, watched through operator new.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "allocation_watch.hpp"
#include "exif_fixtures.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;
using namespace fixtures;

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

    std::size_t peak = 0;
    Bytes out;
    std::optional<std::string> left;
    {
        AllocationWatch watch;
        out = strip_xmp_gps_in_jpeg(file);
        left = jpeg_location_left(out);
        peak = watch.peak();
    }
    EXPECT_EQ(out, file) << "no chunk names a location";
    EXPECT_EQ(left, std::nullopt);
    // The file and its copy, and the reader's own work on small packets.
    EXPECT_LE(peak, 4 * file.size() + (2u << 20)) << "file of " << file.size() << " bytes";
}

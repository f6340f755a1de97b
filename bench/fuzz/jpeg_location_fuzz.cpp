// Fuzz target: the JPEG segment editor and the location removal and check built on it (EXIF, XMP,
// extended XMP, the data after the image). A rewrite must parse again and be stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "jpeg_segments.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;

namespace {
void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file{data, size};
    if (auto layout = jpeg::parse(file)) {
        const Bytes once = jpeg::write(*layout);
        auto again = jpeg::parse(once);
        if (!again) fail("a rewrite does not parse");
        if (jpeg::write(*again) != once) fail("a rewrite of a rewrite differs");
        if (const jpeg::Segment* exif = jpeg::find_exif(*layout)) {
            Bytes block(exif->contents.begin() + jpeg::kExifPrefix.size(), exif->contents.end());
            (void)strip_gps_in_exif(block);
            (void)jpeg::replace_exif(*layout, block);
            (void)jpeg::write(*layout);
        }
    }
    (void)extract_jpeg_exif(file);
    (void)jpeg_location_left(file);
    // remove_location_in_jpeg's steps (its std::expected result does not build with clang 14). Where the
    // check finds nothing left, the steps must find nothing more to remove either.
    if (jpeg::parse(file)) {
        const Bytes out = strip_xmp_gps_in_jpeg(strip_gps_in_jpeg(Bytes(data, data + size)));
        if (!jpeg_location_left(out) && strip_xmp_gps_in_jpeg(strip_gps_in_jpeg(out)) != out)
            fail("the check passed a file that the removal changes again");
    }
    return 0;
}

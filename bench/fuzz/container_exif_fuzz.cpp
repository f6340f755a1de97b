// Fuzz target: the EXIF block a PNG, WebP, TIFF or HEIF file holds, and the raw walks over it.
#include <cstdint>
#include <span>

#include "exif_container.hpp"
#include "exif_raw.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto found = container_exif({data, size});
    if (!found) return 0;
    const auto block = found->block();
    (void)exif_raw::date_from_block(block);
    (void)exif_raw::orientation_from_block(block);
    Bytes copy(block.begin(), block.end());
    (void)strip_gps_in_exif(copy);
    return 0;
}

// heic.cpp's decoder is linked but never called here; it needs this from decode.cpp.
namespace quillory::engine::codec {
void size_pixel_buffer(Bytes& buffer, std::size_t bytes) { buffer.resize(bytes); }
}  // namespace quillory::engine::codec

// Fuzz target: the central-directory reader over any bytes, beside the ZIP reader's own view.
#include <zip.h>

#include <cstdint>
#include <span>

#include "zip_raw_names.hpp"

using namespace quillory::engine;

// Runs the project's central-directory reader and then libzip over the same bytes. The only fault
// it checks is an entry's fixed header running past the end, which traps at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& name : stored_member_names({data, size})) (void)as_reader_names_it(name);
    for (const auto& e : stored_entries({data, size})) {
        // 46 bytes is the fixed part of a ZIP central directory header, so an entry at header_at
        // must have all 46 inside size.
        if (e.header_at + 46 > size) __builtin_trap();  // every entry lies inside the bytes
        (void)is_utf8(e.name);
        (void)is_utf8(e.comment);
    }
    zip_error_t error;
    zip_error_init(&error);
    // A flags value of 0 leaves data owned by the fuzzer. Once zip_open_from_source succeeds, the
    // archive owns src and zip_discard frees it. On failure src is still ours, hence
    // zip_source_free.
    if (zip_source_t* src = zip_source_buffer_create(data, size, 0, &error)) {
        if (zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error)) {
            const zip_int64_t count = zip_get_num_entries(z, 0);
            // At most 64 names are read, so a huge claimed count cannot eat the run.
            // ZIP_FL_ENC_RAW returns the stored name bytes unconverted.
            for (zip_int64_t i = 0; i < count && i < 64; ++i) (void)zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            zip_discard(z);
        } else {
            zip_source_free(src);
        }
    }
    zip_error_fini(&error);
    return 0;
}

// exif: date taken, orientation and raw EXIF size of one file, as the engine reads them.
#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int exif(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1) return fail("usage: exif FILE");
    auto bytes = eng::read_whole_file(o.plain[0]);
    if (!bytes) return fail(bytes.error());
    auto block = eng::extract_jpeg_exif(*bytes);
    JsonObject out;
    out.opt_str("date_taken", eng::read_date_taken(*bytes, block));
    out.num("orientation", eng::read_orientation(*bytes, block));
    if (block) out.num("raw_exif_bytes", block->size());
    else out.raw("raw_exif_bytes", "null");
    print_line(out.text());
    return 0;
}

Register r{"exif", exif};

}  // namespace
}  // namespace quillory::dev

// decode: load_photo of one file; --out-ppm writes the upright RGB pixels as binary PPM.
#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

// Exactly one plain argument is required; zero files or two or more get the usage text instead of
// a decode.
int decode(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1) return fail("usage: decode FILE [--out-ppm F]");
    auto photo = eng::load_photo(o.plain[0]);
    if (!photo) return fail(photo.error());
    // The PPM is written before the JSON line, so a failed write returns through fail and no
    // summary is printed.
    if (o.has("out-ppm")) {
        if (!write_ppm(o.get("out-ppm"), photo->width, photo->height, photo->pixels))
            return fail(o.get("out-ppm") + ": cannot be written");
    }
    JsonObject out;
    out.num("width", photo->width).num("height", photo->height).boolean("is_jpeg", photo->is_jpeg);
    out.num("file_size", photo->file_size).opt_str("date_taken", photo->date_taken);
    // raw_exif_bytes is the size of the EXIF block the photo holds, or JSON null when it has none,
    // so an absent block and an empty one stay distinct.
    if (photo->exif) out.num("raw_exif_bytes", photo->exif->size());
    else out.raw("raw_exif_bytes", "null");
    print_line(out.text());
    return 0;
}

Register r{"decode", decode};

}  // namespace
}  // namespace quillory::dev

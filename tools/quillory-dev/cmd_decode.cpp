// decode: load_photo of one file; --out-ppm writes the upright RGB pixels as binary PPM.
#include <fstream>
#include <string>

#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int decode(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1) return fail("usage: decode FILE [--out-ppm F]");
    auto photo = eng::load_photo(o.plain[0]);
    if (!photo) return fail(photo.error());
    if (o.has("out-ppm")) {
        std::ofstream file(o.get("out-ppm"), std::ios::binary | std::ios::trunc);
        const std::string header = "P6\n" + std::to_string(photo->width) + " " + std::to_string(photo->height) + "\n255\n";
        file.write(header.data(), static_cast<std::streamsize>(header.size()));
        file.write(reinterpret_cast<const char*>(photo->pixels.data()), static_cast<std::streamsize>(photo->pixels.size()));
        file.close();
        if (!file) return fail(o.get("out-ppm") + ": cannot be written");
    }
    JsonObject out;
    out.num("width", photo->width).num("height", photo->height).boolean("is_jpeg", photo->is_jpeg);
    out.num("file_size", photo->file_size).opt_str("date_taken", photo->date_taken);
    if (photo->exif) out.num("raw_exif_bytes", photo->exif->size());
    else out.raw("raw_exif_bytes", "null");
    print_line(out.text());
    return 0;
}

Register r{"decode", decode};

}  // namespace
}  // namespace quillory::dev

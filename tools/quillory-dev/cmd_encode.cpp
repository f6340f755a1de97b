// encode: one photo into an output format at a quality and scale.
#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int encode(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("format") || !o.has("out"))
        return fail("usage: encode FILE --format NAME [--quality Q] [--scale S] --out OUT");
    const eng::OutputFormat format = eng::parse_output_format(o.get("format"));
    if (format == eng::OutputFormat::Unknown) return fail("unknown format " + o.get("format"));
    // Quality defaults to 80. The check against 255 comes before the narrowing cast at the encode
    // call, so a value such as 300 is refused rather than wrapped to 44 in std::uint8_t.
    unsigned quality = 80;
    if (!parse_number(o.get("quality", "80"), quality) || quality > 255) return fail("--quality must be 0 to 255");
    // Scale defaults to 1 and only its parsing is checked here; zero, negative or very large
    // values go on to encode_image as given.
    float scale = 1;
    if (!parse_float(o.get("scale", "1"), scale)) return fail("--scale must be a number");

    // Every option is validated before the photo is loaded, so a bad flag costs no decode.
    auto photo = eng::load_photo(o.plain[0]);
    if (!photo) return fail(photo.error());
    auto out = eng::encode_image(*photo, format, static_cast<std::uint8_t>(quality), scale);
    if (!out) return fail(out.error());
    if (!write_output(o.get("out"), out->bytes)) return fail(o.get("out") + ": cannot be written");
    // Width and height are the ones encode_image returned for the output, not the photo's own.
    print_line(JsonObject{}.num("width", out->width).num("height", out->height).num("bytes", out->bytes.size()).text());
    return 0;
}

Register r{"encode", encode};

}  // namespace
}  // namespace quillory::dev

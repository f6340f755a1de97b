// thumbnail: the grid thumbnail of one photo, with the facts shown beside it.
#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/media.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

// Makes a thumbnail fitting a box of --box pixels, 160 by default, and writes its JPEG to --out.
// It then prints the width, height and date that make_thumbnail reports, plus the frame size read
// back from the written JPEG bytes.
int thumbnail(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("out")) return fail("usage: thumbnail FILE [--box 160] --out OUT");
    std::uint32_t box = 160;
    // An empty, negative or non-numeric --box fails to parse, and zero is refused as well.
    if (!parse_number(o.get("box", "160"), box) || box == 0) return fail("--box must be a positive number");
    auto t = eng::make_thumbnail(o.plain[0], box);
    if (!t) return fail(t.error());
    if (!write_output(o.get("out"), t->jpeg)) return fail(o.get("out") + ": cannot be written");
    // Reads the size from the JPEG's baseline frame header, so this is {0, 0} when no such header
    // is found.
    const auto [jw, jh] = jpeg_size(t->jpeg);
    print_line(JsonObject{}
                   .num("width", t->width)
                   .num("height", t->height)
                   .opt_str("date_taken", t->date_taken)
                   .num("jpeg_width", jw)
                   .num("jpeg_height", jh)
                   .text());
    return 0;
}

Register r{"thumbnail", thumbnail};

}  // namespace
}  // namespace quillory::dev

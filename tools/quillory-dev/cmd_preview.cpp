// preview: the preview-pane JPEG of one photo.
#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/media.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int preview(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("out")) return fail("usage: preview FILE [--box 1280] --out OUT");
    std::uint32_t box = 1280;
    // The box defaults to 1280, and zero is refused here.
    if (!parse_number(o.get("box", "1280"), box) || box == 0) return fail("--box must be a positive number");
    auto jpeg = eng::make_preview(o.plain[0], box);
    if (!jpeg) return fail(jpeg.error());
    if (!write_output(o.get("out"), *jpeg)) return fail(o.get("out") + ": cannot be written");
    // The dimensions are read back from the produced JPEG by jpeg_size rather than taken from the
    // source photo.
    const auto [jw, jh] = jpeg_size(*jpeg);
    print_line(JsonObject{}.num("jpeg_width", jw).num("jpeg_height", jh).text());
    return 0;
}

Register r{"preview", preview};

}  // namespace
}  // namespace quillory::dev

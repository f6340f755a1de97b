// preview: the preview-pane JPEG of one photo.
#include <charconv>
#include <fstream>

#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/media.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const eng::Bytes& j) {
    for (std::size_t pos = 2; pos + 9 < j.size();) {
        const std::uint32_t len = std::uint32_t{j[pos + 2]} << 8 | j[pos + 3];
        if (j[pos + 1] == 0xC0) return {std::uint32_t{j[pos + 7]} << 8 | j[pos + 8], std::uint32_t{j[pos + 5]} << 8 | j[pos + 6]};
        pos += 2 + len;
    }
    return {0, 0};
}

int preview(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("out")) return fail("usage: preview FILE [--box 1280] --out OUT");
    std::uint32_t box = 1280;
    const std::string b = o.get("box", "1280");
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), box);
    if (ec != std::errc{} || end != b.data() + b.size() || box == 0) return fail("--box must be a positive number");
    auto jpeg = eng::make_preview(o.plain[0], box);
    if (!jpeg) return fail(jpeg.error());
    std::ofstream file(o.get("out"), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    file.close();
    if (!file) return fail(o.get("out") + ": cannot be written");
    const auto [jw, jh] = jpeg_size(*jpeg);
    print_line(JsonObject{}.num("jpeg_width", jw).num("jpeg_height", jh).text());
    return 0;
}

Register r{"preview", preview};

}  // namespace
}  // namespace quillory::dev

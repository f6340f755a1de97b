// thumbnail: the grid thumbnail of one photo, with the facts shown beside it.
#include <charconv>
#include <fstream>

#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/media.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

// Pixel size from the JPEG's frame header.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(const eng::Bytes& j) {
    for (std::size_t pos = 2; pos + 9 < j.size();) {
        const std::uint32_t len = std::uint32_t{j[pos + 2]} << 8 | j[pos + 3];
        if (j[pos + 1] == 0xC0) return {std::uint32_t{j[pos + 7]} << 8 | j[pos + 8], std::uint32_t{j[pos + 5]} << 8 | j[pos + 6]};
        pos += 2 + len;
    }
    return {0, 0};
}

int thumbnail(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("out")) return fail("usage: thumbnail FILE [--box 160] --out OUT");
    std::uint32_t box = 160;
    const std::string b = o.get("box", "160");
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), box);
    if (ec != std::errc{} || end != b.data() + b.size() || box == 0) return fail("--box must be a positive number");
    auto t = eng::make_thumbnail(o.plain[0], box);
    if (!t) return fail(t.error());
    std::ofstream file(o.get("out"), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(t->jpeg.data()), static_cast<std::streamsize>(t->jpeg.size()));
    file.close();
    if (!file) return fail(o.get("out") + ": cannot be written");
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

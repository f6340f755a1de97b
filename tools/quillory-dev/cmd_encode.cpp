// encode: one photo into an output format at a quality and scale.
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

bool write_bytes(const std::string& path, const eng::Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

int encode(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("format") || !o.has("out"))
        return fail("usage: encode FILE --format NAME [--quality Q] [--scale S] --out OUT");
    const eng::OutputFormat format = eng::parse_output_format(o.get("format"));
    if (format == eng::OutputFormat::Unknown) return fail("unknown format " + o.get("format"));
    unsigned quality = 80;
    const std::string q = o.get("quality", "80");
    auto [qend, qec] = std::from_chars(q.data(), q.data() + q.size(), quality);
    if (qec != std::errc{} || qend != q.data() + q.size() || quality > 255) return fail("--quality must be 0 to 255");
    const std::string s = o.get("scale", "1");
    char* send = nullptr;
    const float scale = std::strtof(s.c_str(), &send);
    if (s.empty() || *send != '\0') return fail("--scale must be a number");

    auto photo = eng::load_photo(o.plain[0]);
    if (!photo) return fail(photo.error());
    auto out = eng::encode_image(*photo, format, static_cast<std::uint8_t>(quality), scale);
    if (!out) return fail(out.error());
    if (!write_bytes(o.get("out"), out->bytes)) return fail(o.get("out") + ": cannot be written");
    print_line(JsonObject{}.num("width", out->width).num("height", out->height).num("bytes", out->bytes.size()).text());
    return 0;
}

Register r{"encode", encode};

}  // namespace
}  // namespace quillory::dev

// fit: one photo under a byte cap, with the number of encodes the search made.
#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/fit.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int fit(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("format") || !o.has("limit") || !o.has("out"))
        return fail("usage: fit FILE --format NAME --limit BYTES [--start-quality Q] --out OUT");
    // No default is used, since the usage check above already requires --limit.
    std::uint64_t limit = 0;
    if (!parse_number(o.get("limit"), limit)) return fail("--limit must be a byte count");
    // The start quality defaults to 95 and only the lossy search takes it; for other formats it is
    // parsed and checked but has no effect.
    unsigned start = 95;
    if (o.has("start-quality") && (!parse_number(o.get("start-quality"), start) || start > 255))
        return fail("--start-quality must be 0 to 255");
    const eng::OutputFormat format = eng::parse_output_format(o.get("format"));
    if (format == eng::OutputFormat::Unknown) return fail("unknown format " + o.get("format"));

    auto photo = eng::load_photo(o.plain[0]);
    if (!photo) return fail(photo.error());
    // Captured by reference in the wrapper below and read after the search returns, so it counts
    // every encode made across the whole search.
    std::uint64_t encodes = 0;
    const eng::EncodeTrial encode = eng::photo_trial(*photo, format);
    // The wrapper passes each result back unchanged, so the search behaves exactly as it would
    // with the plain trial; only the counting is added.
    const eng::EncodeTrial trial = [&](std::uint8_t q, float s) {
        auto out = encode(q, s);
        // A trial that fails with any other error still counts.
        if (out || !out.error().beyond_range) ++encodes;  // a size beyond the format's range is refused unencoded
        return out;
    };
    // Only JPEG and WebP take the search with a starting quality; every other known format goes to
    // fit_lossless_search, which takes none.
    const bool lossy = format == eng::OutputFormat::Jpeg || format == eng::OutputFormat::Webp;
    auto out = lossy ? eng::fit_lossy_search(trial, limit, static_cast<std::uint8_t>(start))
                     : eng::fit_lossless_search(trial, limit);
    if (!out) return fail(out.error());

    if (!write_output(o.get("out"), out->bytes)) return fail(o.get("out") + ": cannot be written");
    print_line(JsonObject{}
                   .num("bytes", out->bytes.size())
                   .num("width", out->width)
                   .num("height", out->height)
                   .num("encodes", encodes)
                   .text());
    return 0;
}

Register r{"fit", fit};

}  // namespace
}  // namespace quillory::dev

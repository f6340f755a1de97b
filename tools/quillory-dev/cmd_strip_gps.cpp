// strip-gps: the EXIF GPS blanking of a JPEG written to a new file; --xmp also removes the location
// properties of its XMP and Photoshop data. A file that keeps location data it was asked to lose fails
// with the reason.
#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int strip_gps(const Args& args) {
    const Options o = parse_options(args, {"xmp"});
    if (o.plain.size() != 2) return fail("usage: strip-gps IN OUT [--xmp]");
    auto bytes = eng::read_whole_file(o.plain[0]);
    if (!bytes) return fail(bytes.error());
    const eng::Bytes original = *bytes;
    eng::Bytes out = eng::strip_gps_in_jpeg(std::move(*bytes));
    if (o.has("xmp")) out = eng::strip_xmp_gps_in_jpeg(std::move(out));
    // A file whose location is still there is not written as if it were gone.
    if (auto left = eng::jpeg_location_left(out); left && (o.has("xmp") || left->find("XMP") == std::string::npos))
        return fail(o.plain[0] + ": location data cannot be removed: " + *left);
    if (!write_output(o.plain[1], out)) return fail(o.plain[1] + ": cannot be written");
    print_line(JsonObject{}.boolean("changed", out != original).num("bytes", out.size()).text());
    return 0;
}

Register r{"strip-gps", strip_gps};

}  // namespace
}  // namespace quillory::dev

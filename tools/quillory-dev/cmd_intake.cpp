// sniff, hash and collect: media intake one to one.
#include <cstdio>

#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/intake.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

// Each file is handled on its own; a read error becomes that file's output line and sets the
// status to 1 while later files still run.
int sniff(const Args& args) {
    if (args.empty()) return fail("usage: sniff FILE...");
    int status = 0;
    for (const auto& path : args) {
        // Only the first 12 bytes are read, and sniff_kind decides the kind from those bytes
        // alone.
        auto head = eng::read_file_head(path, 12);
        if (!head) {
            print_line(JsonObject{}.str("path", path).str("error", head.error()).text());
            status = 1;
            continue;
        }
        print_line(JsonObject{}.str("path", path).str("kind", eng::media_kind_name(eng::sniff_kind(*head))).text());
    }
    return status;
}

// Formats the value as exactly 16 lowercase hex digits with zero padding, so 255 becomes
// 00000000000000ff; the buffer holds those 16 digits plus the terminating NUL.
std::string hex16(std::uint64_t v) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
    return hex;
}

// The arguments are used directly, without parse_options, so an argument that looks like a flag is
// taken as the file path.
int hash(const Args& args) {
    if (args.size() != 1) return fail("usage: hash FILE");
    auto bytes = eng::read_whole_file(args[0]);
    if (!bytes) return fail(bytes.error());
    print_line(JsonObject{}.str("hash", hex16(eng::content_hash(*bytes))).text());
    return 0;
}

// Both arrays are built by hand from already-serialized elements and inserted raw, so the whole
// result is printed as one JSON line.
int collect(const Args& args) {
    const Options o = parse_options(args);
    if (!o.has("extract-root")) return fail("usage: collect --extract-root DIR PATH...");
    const std::vector<std::filesystem::path> paths(o.plain.begin(), o.plain.end());
    const eng::CollectedMedia r = eng::collect_media(paths, o.get("extract-root"));
    std::string candidates = "[";
    for (const auto& c : r.candidates) {
        // A comma goes before every element but the first; a size above 1 means something already
        // follows the opening bracket.
        if (candidates.size() > 1) candidates += ",";
        candidates += JsonObject{}
                          .str("path", eng::display_text(c.path))
                          .str("display_name", c.display_name)
                          .num("size", c.size)
                          .str("hash", hex16(c.hash))
                          .str("kind", eng::media_kind_name(c.kind))
                          .text();
    }
    candidates += "]";
    std::string errors = "[";
    for (const auto& e : r.zip_errors) {
        if (errors.size() > 1) errors += ',';
        // Each error text is quoted through json_string, so any text stays a valid JSON string
        // inside the array.
        errors += json_string(e);
    }
    errors += "]";
    print_line(JsonObject{}
                   .raw("candidates", candidates)
                   .raw("zip_errors", errors)
                   .num("duplicates_skipped", r.duplicates_skipped)
                   .num("videos_skipped", r.videos_skipped)
                   .num("other_skipped", r.other_skipped)
                   .text());
    return 0;
}

Register r1{"sniff", sniff};
Register r2{"hash", hash};
Register r3{"collect", collect};

}  // namespace
}  // namespace quillory::dev

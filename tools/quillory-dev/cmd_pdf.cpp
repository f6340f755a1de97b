// pdf: JPEG files into one combined PDF, page sizes read from each JPEG's header.
#include <turbojpeg.h>

#include <memory>

#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/pdf.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int pdf(const Args& args) {
    const Options o = parse_options(args);
    if (!o.has("out")) return fail("usage: pdf --out OUT JPEG...");
    // tjDestroy is the deleter, so every fail return below frees the decompressor handle.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) return fail("cannot start the JPEG reader");

    std::vector<eng::Bytes> jpegs;
    std::vector<eng::PdfPage> pages;
    // Reserving space for the file count keeps earlier elements at fixed addresses as later files
    // are added.
    jpegs.reserve(o.plain.size());
    for (const auto& path : o.plain) {
        auto bytes = eng::read_whole_file(path);
        if (!bytes) return fail(bytes.error());
        jpegs.push_back(std::move(*bytes));
        int w = 0, h = 0, sub = 0, space = 0;
        const auto& j = jpegs.back();
        // Only the header is parsed, to get the width and height; the pixel data is not decoded,
        // and the subsampling and colorspace values are read but not used.
        if (tjDecompressHeader3(tj.get(), j.data(), j.size(), &w, &h, &sub, &space) != 0)
            return fail(path + ": " + tjGetErrorStr2(tj.get()));
        // The file's bytes go into the page as they are, with the JPEG's pixel dimensions as the
        // page size.
        pages.push_back({j, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
    }
    // With no JPEG arguments, pages is empty and build_pdf is still called.
    const eng::Bytes doc = eng::build_pdf(pages);
    if (!write_output(o.get("out"), doc)) return fail(o.get("out") + ": cannot be written");
    print_line(JsonObject{}.num("bytes", doc.size()).num("pages", pages.size()).text());
    return 0;
}

Register r{"pdf", pdf};

}  // namespace
}  // namespace quillory::dev

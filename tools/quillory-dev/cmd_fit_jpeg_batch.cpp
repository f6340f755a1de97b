// fit-jpeg-batch: source files to JPEG under a whole-batch budget, decoded chunk by chunk.
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/budget.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int fit_jpeg_batch(const Args& args) {
    const Options o = parse_options(args);
    if (!o.has("budget")) return fail("usage: fit-jpeg-batch --budget BYTES [--chunk 16] [--out-dir DIR] FILE...");
    std::uint64_t budget = 0;
    if (!parse_number(o.get("budget"), budget)) return fail("--budget must be a byte count");
    // The chunk size defaults to 16; a value of 0 is not refused here and goes to the engine as
    // given.
    std::size_t chunk = 16;
    if (o.has("chunk") && !parse_number(o.get("chunk"), chunk)) return fail("--chunk must be a count");

    // The paths go straight to the engine, which reads the files itself; this command loads none
    // of them.
    const std::vector<std::filesystem::path> paths(o.plain.begin(), o.plain.end());
    auto fit = eng::fit_jpeg_batch_to_budget(paths, budget, chunk);
    if (!fit) return fail(fit.error());

    if (o.has("out-dir")) {
        const std::filesystem::path dir = o.get("out-dir");
        std::error_code ec;
        // The error code is ignored, so a directory that cannot be made shows up as a write
        // failure on the first output.
        std::filesystem::create_directories(dir, ec);
        for (std::size_t i = 0; i < fit->outputs.size(); ++i) {
            char name[32];
            // Outputs are named by position from 1, zero padded to four digits, so the third
            // becomes 0003.jpg; from 10000 on the name simply grows longer.
            std::snprintf(name, sizeof name, "%04zu.jpg", i + 1);
            // Writing stops at the first failure: files already written stay on disk and no JSON
            // summary is printed.
            if (!write_output(dir / name, fit->outputs[i].bytes)) return fail((dir / name).string() + ": cannot be written");
        }
    }
    print_line(budget_fit_json(*fit));
    return 0;
}

Register r{"fit-jpeg-batch", fit_jpeg_batch};

}  // namespace
}  // namespace quillory::dev

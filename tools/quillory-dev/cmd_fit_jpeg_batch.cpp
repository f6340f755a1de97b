// fit-jpeg-batch: source files to JPEG under a whole-batch budget, decoded chunk by chunk.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "command.hpp"
#include "json_out.hpp"
#include "quillory/engine/budget.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

template <typename T>
bool parse_number(const std::string& text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

int fit_jpeg_batch(const Args& args) {
    const Options o = parse_options(args);
    if (!o.has("budget")) return fail("usage: fit-jpeg-batch --budget BYTES [--chunk 16] [--out-dir DIR] FILE...");
    std::uint64_t budget = 0;
    if (!parse_number(o.get("budget"), budget)) return fail("--budget must be a byte count");
    std::size_t chunk = 16;
    if (o.has("chunk") && !parse_number(o.get("chunk"), chunk)) return fail("--chunk must be a count");

    const std::vector<std::filesystem::path> paths(o.plain.begin(), o.plain.end());
    auto fit = eng::fit_jpeg_batch_to_budget(paths, budget, chunk);
    if (!fit) return fail(fit.error());

    if (o.has("out-dir")) {
        const std::filesystem::path dir = o.get("out-dir");
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        for (std::size_t i = 0; i < fit->outputs.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%04zu.jpg", i + 1);
            const auto& bytes = fit->outputs[i].bytes;
            std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            file.close();
            if (!file) return fail((dir / name).string() + ": cannot be written");
        }
    }
    print_line(JsonObject{}
                   .str("stage", fit->stage)
                   .num("quality", fit->quality)
                   .real("scale", fit->scale)
                   .num("tries", fit->tries)
                   .num("total_out", fit->total_out)
                   .num("budget", fit->budget)
                   .text());
    return 0;
}

Register r{"fit-jpeg-batch", fit_jpeg_batch};

}  // namespace
}  // namespace quillory::dev

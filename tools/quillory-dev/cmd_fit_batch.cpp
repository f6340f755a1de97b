// fit-batch: decoded photos in one output format under a whole-batch budget.
#include <tbb/parallel_for.h>

#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int fit_batch(const Args& args) {
    const Options o = parse_options(args);
    if (!o.has("budget") || !o.has("format")) return fail("usage: fit-batch --budget BYTES --format NAME FILE...");
    std::uint64_t budget = 0;
    if (!parse_number(o.get("budget"), budget)) return fail("--budget must be a byte count");
    const eng::OutputFormat format = eng::parse_output_format(o.get("format"));
    if (format == eng::OutputFormat::Unknown) return fail("unknown format " + o.get("format"));

    // There is one slot per file and each parallel task writes only its own index, so no lock is
    // needed and results keep the command-line order.
    std::vector<std::expected<eng::DecodedPhoto, std::string>> loaded(o.plain.size());
    tbb::parallel_for(std::size_t{0}, o.plain.size(), [&](std::size_t i) { loaded[i] = eng::load_photo(o.plain[i]); });
    std::vector<eng::DecodedPhoto> photos;
    photos.reserve(loaded.size());
    // Errors are checked in argument order after every load has finished, so the first failing
    // file by position is reported even if a later one failed sooner.
    for (auto& photo : loaded) {
        if (!photo) return fail(photo.error());
        photos.push_back(std::move(*photo));
    }
    // The pointers are taken only after every push_back, so no later growth of photos can move the
    // elements they point to.
    std::vector<const eng::DecodedPhoto*> refs;
    for (const auto& p : photos) refs.push_back(&p);

    // Every photo gets the same format: a vector holding refs.size() copies of it.
    auto fit = eng::fit_batch_to_budget(refs, std::vector(refs.size(), format), budget);
    if (!fit) return fail(fit.error());
    print_line(budget_fit_json(*fit));
    return 0;
}

Register r{"fit-batch", fit_batch};

}  // namespace
}  // namespace quillory::dev

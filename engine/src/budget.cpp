// Whole-batch fit of decoded photos, each in its own output format.
#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <span>  // encode.hpp uses std::span
#include <utility>

#include "budget_passes.hpp"
#include "pool.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

// Outputs of a measurement that fitted, for the final encode to reuse when that measurement chose the
// setting; the encoders are pure, so they are the bytes the final encode would make.
struct FittingOutputs {
    // Quality of the measurement whose outputs these are; checked against the search's chosen
    // quality before reuse.
    std::uint8_t quality = 0;
    // Batch scale of that measurement, compared exactly with the chosen scale.
    float scale = 0;
    // By photo index. Every slot is filled once this is stored, since each running sum is at most
    // the final total, which fitted.
    std::vector<std::optional<EncodedOutput>> slots;
};

// Each photo's own scale at the batch's, or none when some photo cannot be brought into its format's
// range; the range does not depend on the quality, and is known before anything is encoded.
std::optional<std::vector<float>> photo_scales(const PhotoSource& photos, const std::vector<OutputFormat>& formats,
                                               float scale) {
    // Indexed alike with `formats`; the equal lengths are checked in fit_batch_to_budget before
    // any pass runs.
    std::vector<float> scales(photos.count());
    for (std::size_t i = 0; i < photos.count(); ++i) {
        const auto [w, h] = photos.size_of(i);
        const auto s = photo_scale(formats[i], w, h, scale);
        if (!s) return std::nullopt;
        scales[i] = *s;
    }
    return scales;
}

// With `best` given, outputs are kept while the running total stays within the budget, and become
// `best` when the whole batch fits. None when some output cannot be brought into its format's range.
std::expected<std::optional<std::uint64_t>, std::string> sum_sizes_pass(const PhotoSource& photos,
                                                                        const std::vector<OutputFormat>& formats,
                                                                        std::uint8_t quality, float scale,
                                                                        const BatchSteps& steps, std::uint64_t budget,
                                                                        std::optional<FittingOutputs>* best) {
    // Scales come first, so a batch with an out-of-range photo returns none before any encode is
    // spent.
    const auto scales = photo_scales(photos, formats, scale);
    if (!scales) return std::nullopt;
    // Empty when outputs are not being kept, so a plain measurement allocates no slots.
    std::vector<std::optional<EncodedOutput>> slots(best ? photos.count() : 0);
    std::atomic<std::uint64_t> running{0};
    auto sizes = parallel_map<std::expected<std::uint64_t, std::string>>(
        photos.count(), [&](std::size_t i) -> std::expected<std::uint64_t, std::string> {
            auto photo = photos.photo(i);
            if (!photo) return std::unexpected(std::move(photo.error()));
            auto out = steps.encode(**photo, formats[i], quality, (*scales)[i]);
            if (!out) return std::unexpected(std::move(out.error()));
            const std::uint64_t size = out->bytes.size();
            // fetch_add returns the total before this output, so adding `size` gives the total
            // including it. Example, budget 100, outputs arriving 40, 50, 30: sums 40, 90, 120, so
            // the third is dropped and the batch does not fit.
            if (best && running.fetch_add(size, std::memory_order_relaxed) + size <= budget) {
                slots[i] = make_output(**photo, std::move(*out));
            }
            return size;
        });
    // Errors are reported by photo index, not by which worker failed first.
    std::uint64_t total = 0;
    for (auto& s : sizes) {
        if (!s) return std::unexpected(std::move(s.error()));
        total += *s;
    }
    // A later fitting measurement overwrites an earlier one, so `best` holds the last fit; the
    // caller checks it matches the chosen setting.
    if (best && total <= budget) *best = FittingOutputs{quality, scale, std::move(slots)};
    return total;
}

// Final encode at the chosen setting, used when no kept outputs match it.
std::expected<std::vector<EncodedOutput>, std::string> encode_outputs_pass(const PhotoSource& photos,
                                                                         const std::vector<OutputFormat>& formats,
                                                                         std::uint8_t quality, float scale,
                                                                         const BatchSteps& steps) {
    return outputs_or_first_error(
        parallel_map<std::expected<EncodedOutput, std::string>>(photos.count(), [&](std::size_t i) {
            return encode_batch_item_with(photos, formats, quality, scale, i, steps);
        }));
}

}  // namespace

std::expected<EncodedOutput, std::string> encode_batch_item_with(const PhotoSource& photos,
                                                                 const std::vector<OutputFormat>& formats,
                                                                 std::uint8_t quality, float scale,
                                                                 std::size_t index, const BatchSteps& steps) {
    // The photo is fetched again here rather than reused from a measurement.
    auto photo = photos.photo(index);
    if (!photo) return std::unexpected(std::move(photo.error()));
    // Beyond any scale's reach, the encoder's own text says why.
    const float own = photo_scale(formats[index], (*photo)->width, (*photo)->height, scale).value_or(scale);
    auto out = steps.encode(**photo, formats[index], quality, own);
    if (!out) return std::unexpected(std::move(out.error()));
    return make_output(**photo, std::move(*out));
}

// Returns the batch scale unchanged when the scaled size already fits the format.
std::optional<float> photo_scale(OutputFormat format, std::uint32_t width, std::uint32_t height, float scale) {
    const auto [w, h] = scaled_size(width, height, scale);
    if (within_format_range(format, w, h)) return scale;
    const auto in_range = largest_scale_within_range(format, width, height);
    if (!in_range) return std::nullopt;
    // The min keeps a photo's scale no larger than the batch's. Example: batch 1.0, largest in
    // range 0.5, gives 0.5.
    return std::min(scale, *in_range);
}

EncodedOutput make_output(const DecodedPhoto& photo, EncodedImage&& image) {
    EncodedOutput o;
    o.source_path = photo.source_path;
    o.source_size = photo.file_size;
    // Read before the bytes are moved on the next lines, since a moved-from vector's size is not
    // to be relied on.
    o.out_size = image.bytes.size();
    o.width = image.width;
    o.height = image.height;
    o.bytes = std::move(image.bytes);
    return o;
}

// Stops at the first failing item in order; outputs already gathered are dropped.
std::expected<std::vector<EncodedOutput>, std::string> outputs_or_first_error(
    std::vector<std::expected<EncodedOutput, std::string>> items) {
    std::vector<EncodedOutput> outputs;
    outputs.reserve(items.size());
    for (auto& item : items) {
        if (!item) return std::unexpected(std::move(item.error()));
        outputs.push_back(std::move(*item));
    }
    return outputs;
}

BudgetFit make_fit(const BudgetSearchResult& search, std::uint64_t budget, std::vector<EncodedOutput> outputs) {
    BudgetFit fit;
    fit.outputs = std::move(outputs);
    fit.stage = search.downscaled ? "quality+downscale" : "quality-only";
    fit.budget = budget;
    // Sums the outputs' recorded sizes, so it matches what is returned whether the outputs were
    // reused or encoded afresh.
    for (const auto& o : fit.outputs) fit.total_out += o.out_size;
    fit.scale = search.scale;
    // The final encode counts as one more try, whether it reused kept outputs or encoded again.
    fit.tries = search.measurements + 1;
    fit.quality = search.quality;
    return fit;
}

std::expected<BudgetFit, std::string> fit_batch_to_budget(const PhotoSource& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget, const BatchSteps& steps) {
    // Checked first because every pass indexes `formats` by photo index.
    if (photos.count() != formats.size())
        return std::unexpected(std::string("photo and format lists differ in length"));
    try {
        std::optional<FittingOutputs> best;
        auto search = search_budget(
            [&](std::uint8_t q, float s) {
                // Without reuse the pass gets a null pointer and keeps no outputs.
                return sum_sizes_pass(photos, formats, q, s, steps, budget,
                                      steps.reuse_fitting_outputs ? &best : nullptr);
            },
            budget);
        if (!search) return std::unexpected(std::move(search.error()));
        // Exact float equality is intended: the kept outputs count only if that very measurement
        // chose the setting.
        if (best && best->quality == search->quality && best->scale == search->scale) {
            std::vector<EncodedOutput> outputs;
            outputs.reserve(photos.count());
            // Safe to dereference: a stored `best` has every slot filled.
            for (auto& slot : best->slots) outputs.push_back(std::move(*slot));
            return make_fit(*search, budget, std::move(outputs));
        }
        // Frees the kept outputs before the final encode allocates its own.
        best.reset();
        // An output that no scale brings into its format's range fails here, with the encoder's text.
        auto outputs = encode_outputs_pass(photos, formats, search->quality, search->scale, steps);
        if (!outputs) return std::unexpected(std::move(outputs.error()));
        return make_fit(*search, budget, std::move(*outputs));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while fitting the batch"));
    }
}

std::expected<BudgetFit, std::string> fit_batch_to_budget(const std::vector<const DecodedPhoto*>& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget, const BatchSteps& steps) {
    // Forwards a list of already decoded photos through HeldPhotos to the PhotoSource overload.
    return fit_batch_to_budget(HeldPhotos(photos), formats, budget, steps);
}

}  // namespace quillory::engine

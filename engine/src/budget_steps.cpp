// The batch fits on the real decoder and encoders.
#include <span>

#include "budget_passes.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/photo_source.hpp"

namespace quillory::engine {

// Built once on the first call and returned by reference, so every overload below that takes no
// steps shares this one set: a loader that goes through load_photo and an encoder chosen by
// format, followed by default_keep_decoded_bytes(), true and KeepBudget::process().
const BatchSteps& default_batch_steps() {
    static const BatchSteps steps{
        [](const std::filesystem::path& path) { return load_photo(path); },
        [](const DecodedPhoto& photo, OutputFormat format, std::uint8_t quality, float scale) {
            // JPEG output goes to encode_jpeg and every other format to encode_image; both get the
            // same quality and scale, so a batch setting means the same thing whatever the
            // formats.
            return format == OutputFormat::Jpeg ? encode_jpeg(photo, quality, scale)
                                                : encode_image(photo, format, quality, scale);
        },
        default_keep_decoded_bytes(),
        true,
        KeepBudget::process(),
    };
    return steps;
}

// Each overload without a steps argument forwards to the overload that takes steps, with the
// default steps, so tests can run the same fits on other steps.
std::expected<BudgetFit, std::string> fit_batch_to_budget(const std::vector<const DecodedPhoto*>& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget) {
    return fit_batch_to_budget(photos, formats, budget, default_batch_steps());
}

std::expected<BudgetFit, std::string> fit_batch_to_budget(const PhotoSource& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget) {
    return fit_batch_to_budget(photos, formats, budget, default_batch_steps());
}

std::expected<BudgetFit, std::string> fit_jpeg_batch_to_budget(const std::vector<std::filesystem::path>& paths,
                                                               std::uint64_t budget, std::size_t chunk_size) {
    return fit_jpeg_batch_to_budget(paths, budget, chunk_size, default_batch_steps());
}

std::uint64_t batch_total_size(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size,
                               std::uint8_t quality, float scale) {
    return batch_total_size(paths, chunk_size, quality, scale, default_batch_steps());
}

std::expected<EncodedOutput, std::string> encode_batch_item(const std::vector<const DecodedPhoto*>& photos,
                                                            const std::vector<OutputFormat>& formats,
                                                            std::uint8_t quality, float scale, std::size_t index) {
    // The pointer list is wrapped in a HeldPhotos so it can go through the PhotoSource path; the
    // temporary lives until the call returns.
    return encode_batch_item_with(HeldPhotos(photos), formats, quality, scale, index, default_batch_steps());
}

}  // namespace quillory::engine

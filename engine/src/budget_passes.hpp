// Pieces shared by the two whole-batch fits.
#pragma once

#include <optional>

#include "quillory/engine/budget.hpp"

namespace quillory::engine {

// The scale one photo is made at under the batch's scale: the batch's, except for a photo whose output
// would be beyond what its format holds, which is made at the largest scale in range instead, so that
// one very wide photo neither drags the whole batch down to its scale nor fails it. None when no scale
// brings it into range.
std::optional<float> photo_scale(OutputFormat format, std::uint32_t width, std::uint32_t height, float scale);

EncodedOutput make_output(const DecodedPhoto& photo, EncodedImage&& image);
// The pass's outputs in order, or the first failed item's error.
std::expected<std::vector<EncodedOutput>, std::string> outputs_or_first_error(
    std::vector<std::expected<EncodedOutput, std::string>> items);
BudgetFit make_fit(const BudgetSearchResult& search, std::uint64_t budget, std::vector<EncodedOutput> outputs);
std::expected<EncodedOutput, std::string> encode_batch_item_with(const PhotoSource& photos,
                                                                 const std::vector<OutputFormat>& formats,
                                                                 std::uint8_t quality, float scale,
                                                                 std::size_t index, const BatchSteps& steps);

}  // namespace quillory::engine

// Fitting one photo under its own byte cap by a quality search and a scale search.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// Why a trial encode made no output. One beyond what the format can hold at that setting counts as
// not fitting, and the search goes on to smaller settings; any other failure ends the fit.
struct TrialFailure {
    std::string text;
    bool beyond_range = false;
};

// The measuring step of the searches: one encode at (quality, scale). The real one (photo_trial) calls
// encode_image; tests hand in a scripted one that records what was asked.
using EncodeTrial = std::function<std::expected<EncodedImage, TrialFailure>(std::uint8_t quality, float scale)>;

// Trials of one photo in one format: an output beyond the format's range is refused before any encode.
// The photo is borrowed and must outlive the trial.
EncodeTrial photo_trial(const DecodedPhoto& photo, OutputFormat format);

// The output that fits, or the smallest setting's output whatever its size; an error only when the
// smallest setting is still beyond the format's range, or an encode failed for another reason.
std::expected<EncodedImage, std::string> fit_lossless_search(const EncodeTrial& trial, std::uint64_t limit);
std::expected<EncodedImage, std::string> fit_lossy_search(const EncodeTrial& trial, std::uint64_t limit,
                                                          std::uint8_t start_quality);

std::expected<EncodedImage, std::string> fit_lossless_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                              std::uint64_t limit);
std::expected<EncodedImage, std::string> fit_lossy_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                           std::uint64_t limit, std::uint8_t start_quality);

}  // namespace quillory::engine

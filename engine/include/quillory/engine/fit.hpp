// Fitting one photo under its own byte cap by a quality search and a scale search.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// The measuring step of the searches: one encode at (quality, scale). The real one calls encode_image;
// tests hand in a scripted one that records what was asked.
using EncodeTrial = std::function<std::expected<EncodedImage, std::string>(std::uint8_t quality, float scale)>;

std::expected<EncodedImage, std::string> fit_lossless_search(const EncodeTrial& trial, std::uint64_t limit);
std::expected<EncodedImage, std::string> fit_lossy_search(const EncodeTrial& trial, std::uint64_t limit,
                                                          std::uint8_t start_quality);

std::expected<EncodedImage, std::string> fit_lossless_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                              std::uint64_t limit);
std::expected<EncodedImage, std::string> fit_lossy_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                           std::uint64_t limit, std::uint8_t start_quality);

}  // namespace quillory::engine

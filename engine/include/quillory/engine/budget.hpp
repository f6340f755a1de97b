// Fitting a whole batch under one byte budget: one quality for all, then one scale for all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillory/engine/photo_source.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::engine {

struct EncodedOutput {
    std::filesystem::path source_path;
    Bytes bytes;
    std::uint64_t source_size = 0;
    std::uint64_t out_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct BudgetFit {
    std::vector<EncodedOutput> outputs;
    const char* stage = "quality-only";  // "quality-only" or "quality+downscale"
    std::uint64_t budget = 0;
    std::uint64_t total_out = 0;
    float scale = 1.0f;
    std::uint32_t tries = 0;
    std::uint8_t quality = 95;
};

// The search over batch totals, with the measuring step as a parameter so tests can script it.
struct BudgetSearchResult {
    std::uint8_t quality = 95;
    float scale = 1.0f;
    bool downscaled = false;
    std::uint32_t measurements = 0;
};
// A measurement's batch total, or none when some photo's output at that setting is beyond what its
// format can hold: such a setting does not fit, and the search goes on to smaller scales.
using BatchMeasure =
    std::function<std::expected<std::optional<std::uint64_t>, std::string>(std::uint8_t quality, float scale)>;
std::expected<BudgetSearchResult, std::string> search_budget(const BatchMeasure& measure, std::uint64_t budget);

// The per-photo steps of the batch fits, called concurrently from the pool. The overloads without
// them use load_photo and encode_image (the JPEG batch asks for OutputFormat::Jpeg, i.e. encode_jpeg),
// keep decoded photos and fitting outputs within the process's keeping budget and reuse fitting outputs;
// tests pass scripted ones.
struct BatchSteps {
    std::function<std::expected<DecodedPhoto, std::string>(const std::filesystem::path&)> decode;
    std::function<std::expected<EncodedImage, std::string>(const DecodedPhoto&, OutputFormat, std::uint8_t quality,
                                                           float scale)>
        encode;
    // Both savings leave every result byte-identical, since outputs are pure functions of (quality, scale).
    // The JPEG batch keeps decoded chunks between measurements while their pixels total at most this many
    // bytes in the call, decoding again beyond it (0: every measurement decodes every file again).
    std::uint64_t keep_decoded_bytes = 0;
    // Both fits keep the outputs of a measurement that fits, and the final encode reuses them when that
    // measurement chose the setting.
    bool reuse_fitting_outputs = false;
    // When set, the JPEG batch also counts against this budget, shared with every other holder of it,
    // the chunks it keeps or reads to keep and the outputs it keeps. It keeps only what the budget has
    // room for and never waits on it: beyond it, chunks are read one at a time and let go once measured,
    // so calls at once hold at most the budget plus the chunk each is reading. Unset: the call's own
    // `keep_decoded_bytes` alone.
    std::shared_ptr<KeepBudget> keep_budget = nullptr;
};
const BatchSteps& default_batch_steps();

// Each measurement takes every photo from the source in turn and lets it go once measured, so a source
// that does not keep them all decodes the others again.
std::expected<BudgetFit, std::string> fit_batch_to_budget(const PhotoSource& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget, const BatchSteps& steps);
std::expected<BudgetFit, std::string> fit_batch_to_budget(const PhotoSource& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget);
std::expected<BudgetFit, std::string> fit_batch_to_budget(const std::vector<const DecodedPhoto*>& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget, const BatchSteps& steps);
std::expected<BudgetFit, std::string> fit_jpeg_batch_to_budget(const std::vector<std::filesystem::path>& paths,
                                                               std::uint64_t budget, std::size_t chunk_size,
                                                               const BatchSteps& steps);
std::uint64_t batch_total_size(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size,
                               std::uint8_t quality, float scale, const BatchSteps& steps);

std::expected<BudgetFit, std::string> fit_batch_to_budget(const std::vector<const DecodedPhoto*>& photos,
                                                          const std::vector<OutputFormat>& formats,
                                                          std::uint64_t budget);

std::expected<BudgetFit, std::string> fit_jpeg_batch_to_budget(const std::vector<std::filesystem::path>& paths,
                                                               std::uint64_t budget, std::size_t chunk_size);

std::uint64_t batch_total_size(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size,
                               std::uint8_t quality, float scale);

std::expected<EncodedOutput, std::string> encode_batch_item(const std::vector<const DecodedPhoto*>& photos,
                                                            const std::vector<OutputFormat>& formats,
                                                            std::uint8_t quality, float scale, std::size_t index);

}  // namespace quillory::engine

// The export command and the batch plan behind it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/records.hpp"
#include "backend/state.hpp"
#include "quillory/engine/photo_source.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::backend {

struct ExportOptions {
    // Bytes of decoded photos the general path keeps between its passes; the others are decoded again
    // whenever they are measured or encoded. Empty: a quarter of physical memory.
    std::optional<std::uint64_t> keep_decoded_bytes;
};

// Writes the batch into req.out_dir; the error is the one text the page shows after "Export failed: ".
std::expected<ExportResult, std::string> export_batch(AppState& state, const ExportRequest& req,
                                                      const ExportOptions& options = {});

struct BatchPlan {
    std::string stage;
    std::unordered_map<std::uint64_t, engine::EncodedImage> results;
    float scale = 1.0f;
    std::uint8_t quality = 0;
};

// Items and photos are paired by position. Each pass takes an item's photo from the source and lets it
// go when done.
std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>& items,
                                                        const engine::PhotoSource& photos,
                                                        std::optional<std::uint64_t> budget, bool combined,
                                                        bool strip_gps);
std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>& items,
                                                        const std::vector<engine::DecodedPhoto>& photos,
                                                        std::optional<std::uint64_t> budget, bool combined,
                                                        bool strip_gps);

std::string sanitize_file_name(const std::string& name);
std::string unique_output_name(const std::filesystem::path& dir, const std::string& stem, const std::string& ext);

}  // namespace quillory::backend

// The export command and the batch plan behind it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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
    // Bytes of decoded photos the general path keeps between its passes, for this export alone; the
    // others are decoded again whenever they are measured or encoded. Empty: `keep_budget`.
    std::optional<std::uint64_t> keep_decoded_bytes;
    // The budget this export shares with the others; null: the process's (a quarter of physical memory).
    std::shared_ptr<engine::KeepBudget> keep_budget;

    // For tests: runs once every photo of the general path was decoded, before anything is planned.
    std::function<void()> after_decode;
    // For tests: changes the output of an item (by its id) as it was made (a PDF's page before it is
    // wrapped), before it is checked for a location left, as a removal that leaves one behind would.
    std::function<void(std::uint64_t id, engine::Bytes&)> before_location_check;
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

// The bytes of a JPEG source that is copied as it is, exactly as they were decoded, or why they cannot
// be had. Empty: the file is read again.
using CopySource = std::function<std::expected<engine::Bytes, std::string>(const engine::DecodedPhoto&)>;

// Items and photos are paired by position. Each pass takes an item's photo from the source and lets it
// go when done.
std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>& items,
                                                        const engine::PhotoSource& photos,
                                                        std::optional<std::uint64_t> budget, bool combined,
                                                        bool strip_gps, const CopySource& copy_source = {});
std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>& items,
                                                        const std::vector<engine::DecodedPhoto>& photos,
                                                        std::optional<std::uint64_t> budget, bool combined,
                                                        bool strip_gps);

std::string sanitize_file_name(const std::string& name);
std::string unique_output_name(const std::filesystem::path& dir, const std::string& stem, const std::string& ext);

}  // namespace quillory::backend

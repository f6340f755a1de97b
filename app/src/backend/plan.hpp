// The rules the batch plan derives from each item, and the budget arithmetic it runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backend/records.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::backend {

// Bytes set aside for the single-page PDF around an item's image.
inline constexpr std::uint64_t kSinglePdfReserve = 2560;
inline constexpr std::uint64_t kCombinedPdfBase = 2048;
inline constexpr std::uint64_t kCombinedPdfPerPage = 512;

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Exact, case-sensitive: only "pdf" makes a one-page PDF.
bool is_pdf_item(const ExportItem& item);

// The encoder format of an item: JPEG for every PDF page, JPEG for unknown names.
engine::OutputFormat item_format(const ExportItem& item, bool combined);

// PNG, TIFF, BMP and GIF files of a separate-files export: made smaller by scale only.
bool is_lossless_item(const ExportItem& item, bool combined);

// The cap an item's output has to meet, or none; a one-page PDF keeps room for its wrapper.
std::optional<std::uint64_t> item_limit(const ExportItem& item, bool combined);

// Bytes the PDF wrappers of the batch take from a budget.
std::uint64_t pdf_allowance(const std::vector<ExportItem>& items, bool combined);

// The part of `available` the lossless outputs keep when L + Q does not fit: L * available / (L + Q).
std::uint64_t lossless_share(std::uint64_t lossless_total, std::uint64_t lossy_total, std::uint64_t available);

// One lossless output's target within the share, at least 1, lowered to its item limit.
std::uint64_t share_target(std::uint64_t size, std::uint64_t share, std::uint64_t lossless_total,
                           std::optional<std::uint64_t> limit);

}  // namespace quillory::backend

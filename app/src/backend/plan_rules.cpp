/*
 * Derives from each export item its encoder format, whether it is lossless and its byte cap, and
 * the budget arithmetic the batch plan uses to split bytes between lossless and lossy outputs.
 * Products are taken in 128 bits so that large totals do not overflow before dividing.
 */
#include <algorithm>
#include <span>  // before encode.hpp, which uses it

#include "backend/plan.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::backend {

namespace {
using u128 = unsigned __int128;
}

bool is_pdf_item(const ExportItem& item) { return item.format == "pdf"; }

engine::OutputFormat item_format(const ExportItem& item, bool combined) {
    if (combined || is_pdf_item(item)) return engine::OutputFormat::Jpeg;
    engine::OutputFormat f = engine::parse_output_format(item.format);
    return f == engine::OutputFormat::Unknown ? engine::OutputFormat::Jpeg : f;
}

bool is_lossless_item(const ExportItem& item, bool combined) {
    auto code = static_cast<std::uint8_t>(item_format(item, combined));
    // Relies on the enum's numeric codes: only 2 to 5 count as lossless, and a PDF or combined
    // item is always JPEG.
    return code >= 2 && code <= 5;
}

std::optional<std::uint64_t> item_limit(const ExportItem& item, bool combined) {
    if (!item.max_bytes) return std::nullopt;
    // Example: a cap of 3000 leaves 440 for the image; a cap of 2000 saturates to 0 and becomes 1.
    if (is_pdf_item(item) && !combined) return std::max<std::uint64_t>(saturating_sub(*item.max_bytes, kSinglePdfReserve), 1);
    return item.max_bytes;
}

std::uint64_t pdf_allowance(const std::vector<ExportItem>& items, bool combined) {
    if (items.empty()) return 0;
    // Example: three pages combined take 2048 + 3 × 512 = 3584 bytes.
    if (combined) return kCombinedPdfBase + kCombinedPdfPerPage * items.size();
    auto pdf_items = static_cast<std::uint64_t>(std::ranges::count_if(items, is_pdf_item));
    return kSinglePdfReserve * pdf_items;
}

std::uint64_t lossless_share(std::uint64_t lossless_total, std::uint64_t lossy_total, std::uint64_t available) {
    u128 sum = u128{lossless_total} + lossy_total;
    if (sum == 0) return 0;
    // Example: L 300, Q 700, available 500 gives 300 × 500 / 1000 = 150.
    return static_cast<std::uint64_t>(u128{lossless_total} * available / sum);
}

std::uint64_t share_target(std::uint64_t size, std::uint64_t share, std::uint64_t lossless_total,
                           std::optional<std::uint64_t> limit) {
    // Example: size 100 of total 300 with share 150 gets 50.
    std::uint64_t target = lossless_total == 0 ? 1 : static_cast<std::uint64_t>(u128{size} * share / lossless_total);
    target = std::max<std::uint64_t>(target, 1);
    if (limit) target = std::min(target, *limit);
    return target;
}

}  // namespace quillory::backend

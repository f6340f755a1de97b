// The whole-batch search: quality 95, then 60, then a quality bisection between them, and when even
// quality 60 is too large, a scale bisection at quality 60. The measuring step is a parameter; a setting
// beyond some format's range does not fit.
#include "quillory/engine/budget.hpp"

#include <optional>

namespace quillory::engine {

std::expected<BudgetSearchResult, std::string> search_budget(const BatchMeasure& measure, std::uint64_t budget) {
    BudgetSearchResult result;
    auto fits = [&](std::uint8_t quality, float scale) -> std::expected<bool, std::string> {
        auto total = measure(quality, scale);
        ++result.measurements;
        if (!total) return std::unexpected(std::move(total.error()));
        return total->has_value() && **total <= budget;
    };

    auto top = fits(95, 1.0f);
    if (!top) return std::unexpected(std::move(top.error()));
    if (*top) return result;

    auto floor = fits(60, 1.0f);
    if (!floor) return std::unexpected(std::move(floor.error()));
    if (*floor) {
        // 60 stays in the range, so it is measured again when every higher quality misses.
        unsigned lower = 60, upper = 95;
        std::optional<std::uint8_t> chosen;
        while (lower <= upper) {
            const unsigned mid = (lower + upper) / 2;
            auto ok = fits(static_cast<std::uint8_t>(mid), 1.0f);
            if (!ok) return std::unexpected(std::move(ok.error()));
            if (*ok) {
                chosen = static_cast<std::uint8_t>(mid);
                lower = mid + 1;
            } else {
                upper = mid - 1;
            }
        }
        if (chosen) {
            result.quality = *chosen;
            return result;
        }
    }

    float lower = 0.35f, upper = 1.0f;
    for (int i = 0; i < 7; ++i) {
        const float mid = (lower + upper) * 0.5f;
        auto ok = fits(60, mid);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (*ok) {
            lower = mid;
        } else {
            upper = mid;
        }
    }
    result.quality = 60;
    result.scale = lower;
    result.downscaled = true;
    return result;
}

}  // namespace quillory::engine

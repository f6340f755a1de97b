// Fitting one photo under a byte cap. Lossless formats search the scale only; lossy formats search the
// quality at full size, then the scale at quality 40.
//
// A trial encode that fails (an output the format cannot hold) ends the fit with that error: the
// encoders are pure, so the same photo in the same format would fail again on the caller's next try.
#include "quillory/engine/fit.hpp"

#include <optional>
#include <span>  // encode.hpp uses std::span
#include <utility>

#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

bool fits(const EncodedImage& image, std::uint64_t limit) { return image.bytes.size() <= limit; }

// Bisects the scale between `lower` and `upper` at a fixed quality, keeping the last trial that fitted.
// Bounds and midpoints stay in single precision so the trial values are the same on every platform.
std::expected<std::optional<EncodedImage>, std::string> bisect_scale(const EncodeTrial& trial,
                                                                     std::uint64_t limit,
                                                                     std::uint8_t quality, float lower,
                                                                     float upper, int steps) {
    std::optional<EncodedImage> best;
    for (int i = 0; i < steps; ++i) {
        const float mid = (lower + upper) * 0.5f;
        auto out = trial(quality, mid);
        if (!out) return std::unexpected(std::move(out.error()));
        if (fits(*out, limit)) {
            best = std::move(*out);
            lower = mid;
        } else {
            upper = mid;
        }
    }
    return best;
}

}  // namespace

std::expected<EncodedImage, std::string> fit_lossless_search(const EncodeTrial& trial, std::uint64_t limit) {
    {
        auto full = trial(0, 1.0f);
        if (!full) return full;
        if (fits(*full, limit)) return full;
    }  // the full-size output is not needed by the scale search
    auto best = bisect_scale(trial, limit, 0, 0.04f, 1.0f, 8);
    if (!best) return std::unexpected(std::move(best.error()));
    if (*best) return std::move(**best);
    return trial(0, 0.04f);
}

std::expected<EncodedImage, std::string> fit_lossy_search(const EncodeTrial& trial, std::uint64_t limit,
                                                          std::uint8_t start_quality) {
    // Wide arithmetic: the bounds stay within 30..start_quality + 1, so no start quality can wrap them.
    unsigned lower = 30;
    unsigned upper = start_quality < 31 ? 30u : start_quality;
    std::optional<EncodedImage> best;
    while (lower <= upper) {
        const unsigned mid = (lower + upper) / 2;
        auto out = trial(static_cast<std::uint8_t>(mid), 1.0f);
        if (!out) return out;
        if (fits(*out, limit)) {
            best = std::move(*out);
            lower = mid + 1;
        } else {
            if (mid == 30) break;
            upper = mid - 1;
        }
    }
    if (best) return std::move(*best);

    auto scaled = bisect_scale(trial, limit, 40, 0.15f, 1.0f, 7);
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    if (*scaled) return std::move(**scaled);
    return trial(40, 0.15f);
}

std::expected<EncodedImage, std::string> fit_lossless_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                              std::uint64_t limit) {
    return fit_lossless_search(
        [&](std::uint8_t quality, float scale) { return encode_image(photo, format, quality, scale); }, limit);
}

std::expected<EncodedImage, std::string> fit_lossy_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                           std::uint64_t limit, std::uint8_t start_quality) {
    return fit_lossy_search(
        [&](std::uint8_t quality, float scale) { return encode_image(photo, format, quality, scale); }, limit,
        start_quality);
}

}  // namespace quillory::engine

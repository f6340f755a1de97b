// Fitting one photo under a byte cap. Lossless formats search the scale only; lossy formats search the
// quality at full size, then the scale at quality 40.
//
// A trial beyond what the format can hold does not fit, so the search goes on to smaller scales, which
// may bring the output into range; only when the smallest setting is still beyond it is that the fit's
// error. Any other failed trial ends the fit with its error: the encoders are pure, so the same photo in
// the same format would fail again on the caller's next try.
#include "quillory/engine/fit.hpp"

#include <optional>
#include <span>  // encode.hpp uses std::span
#include <utility>

#include "encode_common.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using Trial = std::expected<EncodedImage, TrialFailure>;

bool fits(const EncodedImage& image, std::uint64_t limit) { return image.bytes.size() <= limit; }

// Whether the trial made an output that fits; nothing fits beyond the format's range. Other failures
// are the caller's to return.
std::expected<bool, std::string> judge(const Trial& out, std::uint64_t limit) {
    if (out) return fits(*out, limit);
    if (out.error().beyond_range) return false;
    return std::unexpected(out.error().text);
}

std::expected<EncodedImage, std::string> final_output(Trial out) {
    if (!out) return std::unexpected(std::move(out.error().text));
    return std::move(*out);
}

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
        auto ok = judge(out, limit);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (*ok) {
            best = std::move(*out);
            lower = mid;
        } else {
            upper = mid;
        }
    }
    return best;
}

}  // namespace

EncodeTrial photo_trial(const DecodedPhoto& photo, OutputFormat format) {
    return [&photo, format](std::uint8_t quality, float scale) -> Trial {
        const auto [w, h] = scaled_size(photo.width, photo.height, scale);
        const char* name = format == OutputFormat::Webp  ? "WebP"
                           : format == OutputFormat::Png ? "PNG"
                           : format == OutputFormat::Tiff ? "TIFF"
                           : format == OutputFormat::Bmp ? "BMP"
                           : format == OutputFormat::Gif ? "GIF"
                                                         : "JPEG";
        if (!within_format_range(format, w, h)) return std::unexpected(TrialFailure{beyond_format(name, w, h), true});
        auto out = encode_image(photo, format, quality, scale);
        if (!out) return std::unexpected(TrialFailure{std::move(out.error()), false});
        return std::move(*out);
    };
}

std::expected<EncodedImage, std::string> fit_lossless_search(const EncodeTrial& trial, std::uint64_t limit) {
    {
        auto full = trial(0, 1.0f);
        auto ok = judge(full, limit);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (*ok) return std::move(*full);
    }  // the full-size output is not needed by the scale search
    auto best = bisect_scale(trial, limit, 0, 0.04f, 1.0f, 8);
    if (!best) return std::unexpected(std::move(best.error()));
    if (*best) return std::move(**best);
    return final_output(trial(0, 0.04f));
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
        // The range does not depend on the quality: beyond it at full size, only the scale can help.
        if (!out && out.error().beyond_range) break;
        auto ok = judge(out, limit);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (*ok) {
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
    return final_output(trial(40, 0.15f));
}

std::expected<EncodedImage, std::string> fit_lossless_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                              std::uint64_t limit) {
    return fit_lossless_search(photo_trial(photo, format), limit);
}

std::expected<EncodedImage, std::string> fit_lossy_to_size(const DecodedPhoto& photo, OutputFormat format,
                                                           std::uint64_t limit, std::uint8_t start_quality) {
    return fit_lossy_search(photo_trial(photo, format), limit, start_quality);
}

}  // namespace quillory::engine

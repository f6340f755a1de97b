// plan_batch_encode: every output of the general export path, under the budget when there is one.
#include <algorithm>
#include <atomic>
#include <new>
#include <span>  // before encode.hpp, which uses it

#include <tbb/parallel_for.h>

#include "backend/export.hpp"
#include "backend/output_files.hpp"
#include "backend/plan.hpp"
#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/fit.hpp"
#include "quillory/engine/photo_source.hpp"

namespace quillory::backend {

namespace {

using engine::DecodedPhoto;
using engine::EncodedImage;
using engine::OutputFormat;
using Encoded = std::expected<EncodedImage, std::string>;

constexpr float kFullScale = 1.0f;
constexpr std::uint8_t kTopQuality = 95;

// One item with the photo it is paired with.
struct Pair {
    const ExportItem* item;
    std::size_t index;  // position in the request, and of its photo in the source
};

// Per-pair work on the pool, one result per pair in pair order.
template <typename Fn>
std::vector<Encoded> run_pass(const std::vector<Pair>& pairs, Fn&& fn) {
    std::vector<Encoded> out(pairs.size());
    tbb::parallel_for(std::size_t{0}, pairs.size(), [&](std::size_t i) { out[i] = fn(i, pairs[i]); });
    return out;
}

// fn of the pair's photo, taken from the source only now and let go when fn returns, so that a source
// which does not keep every photo decodes it again only where it is needed; no call holds two photos.
template <typename Fn>
Encoded with_photo(const engine::PhotoSource& source, const Pair& pair, Fn&& fn) {
    auto photo = source.photo(pair.index);
    if (!photo) return std::unexpected(std::move(photo.error()));
    return fn(**photo);
}

// The photos of one group of items, for the whole-batch fit.
class GroupPhotos final : public engine::PhotoSource {
public:
    GroupPhotos(const engine::PhotoSource& all, const std::vector<Pair>& group) : all_(all), group_(group) {}
    std::size_t count() const override { return group_.size(); }
    std::pair<std::uint32_t, std::uint32_t> size_of(std::size_t i) const override {
        return all_.size_of(group_[i].index);
    }
    std::expected<engine::PhotoHandle, std::string> photo(std::size_t i) const override {
        return all_.photo(group_[i].index);
    }

private:
    const engine::PhotoSource& all_;
    const std::vector<Pair>& group_;
};

bool full_size_within_range(const DecodedPhoto& photo, OutputFormat format) {
    return engine::within_format_range(format, photo.width, photo.height);
}

std::uint8_t quality_for(OutputFormat f) {
    return f == OutputFormat::Jpeg || f == OutputFormat::Webp ? kTopQuality : 0;
}

// The source file whole; the error is the OS text alone.
std::expected<engine::Bytes, std::string> read_source(const std::filesystem::path& path) {
    auto bytes = engine::read_whole_file(path);
    if (!bytes) {
        std::string text = std::move(bytes.error());  // "{path}: {OS error text}"
        text.erase(0, std::min(text.size(), path.string().size() + 2));
        return std::unexpected(std::move(text));
    }
    return bytes;
}

// A separate JPG file from a JPEG source is the source itself, only its location data removed on request.
// A source whose location cannot be removed in place fails: encoding it afresh would change its pixels
// and lose what it carries besides (colour profile, XMP, further images), which nobody asked for.
Encoded copy_source_jpeg(const DecodedPhoto& photo, bool strip_gps, const CopySource& copy_source) {
    auto bytes = copy_source ? copy_source(photo) : read_source(photo.source_path);
    if (!bytes) return std::unexpected(bytes.error());
    if (!strip_gps) return EncodedImage{std::move(*bytes), photo.width, photo.height};
    auto cleaned = engine::remove_location_in_jpeg(std::move(*bytes));
    if (!cleaned) return std::unexpected(location_left_error(photo.source_path, cleaned.error()));
    return EncodedImage{std::move(*cleaned), photo.width, photo.height};
}

Encoded convert(const ExportItem& item, const DecodedPhoto& photo, bool combined, bool strip_gps,
                const CopySource& copy_source) {
    const OutputFormat format = item_format(item, combined);
    if (auto limit = item_limit(item, combined)) {
        if (is_lossless_item(item, combined)) return engine::fit_lossless_to_size(photo, format, *limit);
        return engine::fit_lossy_to_size(photo, format, *limit, kTopQuality);
    }
    const bool pdf_page = combined || is_pdf_item(item);
    if (format == OutputFormat::Jpeg && photo.is_jpeg && !pdf_page) return copy_source_jpeg(photo, strip_gps, copy_source);
    return engine::encode_image(photo, format, quality_for(format), kFullScale);
}

std::uint64_t total_length(const std::vector<Encoded>& outputs) {
    std::uint64_t sum = 0;
    for (const Encoded& o : outputs)
        if (o) sum += o->bytes.size();
    return sum;
}

// The first failure in pair order, if any.
std::optional<std::string> first_error(const std::vector<Encoded>& outputs) {
    for (const Encoded& o : outputs)
        if (!o) return o.error();
    return std::nullopt;
}

// The failure of the earliest item in the request over both groups, so that the text does not
// depend on which group was encoded first.
std::optional<std::string> first_error(const std::vector<Pair>& a, const std::vector<Encoded>& a_out,
                                       const std::vector<Pair>& b, const std::vector<Encoded>& b_out) {
    const std::string* text = nullptr;
    std::size_t at = 0;
    auto scan = [&](const std::vector<Pair>& pairs, const std::vector<Encoded>& outputs) {
        for (std::size_t i = 0; i < pairs.size() && i < outputs.size(); ++i)
            if (!outputs[i] && (!text || pairs[i].index < at)) {
                text = &outputs[i].error();
                at = pairs[i].index;
            }
    };
    scan(a, a_out);
    scan(b, b_out);
    if (!text) return std::nullopt;
    return *text;
}

void enter(BatchPlan& plan, const std::vector<Pair>& pairs, std::vector<Encoded>& outputs) {
    for (std::size_t i = 0; i < pairs.size() && i < outputs.size(); ++i)
        plan.results.insert_or_assign(pairs[i].item->id, std::move(*outputs[i]));
}

// Without a budget nothing may shrink a photo but its own cap: an output beyond its format's range with
// no cap is refused with the encoder's text.
std::expected<BatchPlan, std::string> plan_without_budget(const engine::PhotoSource& source,
                                                          const std::vector<Pair>& pairs, bool combined,
                                                          bool strip_gps, const CopySource& copy_source) {
    // conversion_pass
    auto outputs = run_pass(pairs, [&](std::size_t, const Pair& p) {
        return with_photo(source, p, [&](const DecodedPhoto& photo) {
            return convert(*p.item, photo, combined, strip_gps, copy_source);
        });
    });
    if (auto err = first_error(outputs)) return std::unexpected(*err);
    BatchPlan plan{"conversion-only", {}, kFullScale, kTopQuality};
    enter(plan, pairs, outputs);
    return plan;
}

// With a budget, every output may be scaled down, so an output beyond its format's range at full size is
// brought into it: a lossless one is fitted to what the budget leaves available, a lossy one is made at
// the largest scale in range, on its own, here and in the whole-batch fit, while the rest of the group
// keeps the quality and scale the budget allows.
std::expected<BatchPlan, std::string> plan_with_budget(const engine::PhotoSource& source,
                                                       const std::vector<Pair>& pairs,
                                                       const std::vector<ExportItem>& items, std::uint64_t budget,
                                                       bool combined) {
    std::vector<Pair> lossless, lossy;
    for (const Pair& p : pairs) (is_lossless_item(*p.item, combined) ? lossless : lossy).push_back(p);
    const std::uint64_t allowance = pdf_allowance(items, combined);
    const std::uint64_t available = std::max<std::uint64_t>(saturating_sub(budget, allowance), 1);

    // encode_or_fit_pass
    auto lossless_out = run_pass(lossless, [&](std::size_t, const Pair& p) {
        return with_photo(source, p, [&](const DecodedPhoto& photo) -> Encoded {
            const OutputFormat format = item_format(*p.item, combined);
            if (auto limit = item_limit(*p.item, combined)) return engine::fit_lossless_to_size(photo, format, *limit);
            if (!full_size_within_range(photo, format)) return engine::fit_lossless_to_size(photo, format, available);
            return engine::encode_image(photo, format, 0, kFullScale);
        });
    });

    // encode_q95_pass. A photo beyond its format's range at full size is made at the largest scale in
    // range, as the whole-batch fit makes it at quality 95.
    auto lossy_out = run_pass(lossy, [&](std::size_t, const Pair& p) {
        return with_photo(source, p, [&](const DecodedPhoto& photo) {
            const OutputFormat format = item_format(*p.item, combined);
            float scale = kFullScale;
            if (!full_size_within_range(photo, format))
                scale = engine::largest_scale_within_range(format, photo.width, photo.height).value_or(kFullScale);
            return engine::encode_image(photo, format, kTopQuality, scale);
        });
    });
    if (auto err = first_error(lossless, lossless_out, lossy, lossy_out)) return std::unexpected(*err);
    std::uint64_t lossless_total = total_length(lossless_out);
    const std::uint64_t lossy_total = total_length(lossy_out);

    if (lossless_total > 0 && static_cast<unsigned __int128>(lossless_total) + lossy_total > available) {
        const std::uint64_t share = lossless_share(lossless_total, lossy_total, available);
        // budget_share_pass
        auto reshaped = run_pass(lossless, [&](std::size_t i, const Pair& p) -> Encoded {
            const std::uint64_t size = lossless_out[i]->bytes.size();
            const std::uint64_t target = share_target(size, share, lossless_total, item_limit(*p.item, combined));
            if (size <= target) return std::move(*lossless_out[i]);
            return with_photo(source, p, [&](const DecodedPhoto& photo) {
                return engine::fit_lossless_to_size(photo, item_format(*p.item, combined), target);
            });
        });
        if (auto err = first_error(reshaped)) return std::unexpected(*err);
        lossless_out = std::move(reshaped);
        lossless_total = total_length(lossless_out);
    }

    BatchPlan plan{"conversion-only", {}, kFullScale, 0};
    enter(plan, lossless, lossless_out);
    lossless_out.clear();
    if (lossy.empty()) return plan;

    const std::uint64_t rest = std::max<std::uint64_t>(saturating_sub(saturating_sub(budget, lossless_total), allowance), 1);
    if (lossy_total <= rest) {
        // fit_to_max_q95_pass
        auto capped = run_pass(lossy, [&](std::size_t i, const Pair& p) -> Encoded {
            auto limit = item_limit(*p.item, combined);
            if (!limit || lossy_out[i]->bytes.size() <= *limit) return std::move(*lossy_out[i]);
            return with_photo(source, p, [&](const DecodedPhoto& photo) {
                return engine::fit_lossy_to_size(photo, item_format(*p.item, combined), *limit, kTopQuality);
            });
        });
        if (auto err = first_error(capped)) return std::unexpected(*err);
        plan.stage = "quality-only";
        plan.quality = kTopQuality;
        plan.scale = kFullScale;
        enter(plan, lossy, capped);
        return plan;
    }

    // The quality-95 outputs only measured the group; the fit makes its own.
    lossy_out.clear();
    lossy_out.shrink_to_fit();
    std::vector<OutputFormat> formats;
    formats.reserve(lossy.size());
    for (const Pair& p : lossy) formats.push_back(item_format(*p.item, combined));
    auto fit = engine::fit_batch_to_budget(GroupPhotos(source, lossy), formats, rest);
    if (!fit) return std::unexpected(fit.error());

    // fit_to_max_pass
    const std::size_t fitted = std::min(lossy.size(), fit->outputs.size());
    lossy.resize(fitted);
    auto capped = run_pass(lossy, [&](std::size_t i, const Pair& p) -> Encoded {
        engine::EncodedOutput& out = fit->outputs[i];
        auto limit = item_limit(*p.item, combined);
        if (!limit || out.out_size <= *limit) return EncodedImage{std::move(out.bytes), out.width, out.height};
        return with_photo(source, p, [&](const DecodedPhoto& photo) {
            return engine::fit_lossy_to_size(photo, formats[i], *limit, fit->quality);
        });
    });
    if (auto err = first_error(capped)) return std::unexpected(*err);
    plan.stage = fit->stage;
    plan.quality = fit->quality;
    plan.scale = fit->scale;
    enter(plan, lossy, capped);
    return plan;
}

}  // namespace

std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>& items,
                                                        const engine::PhotoSource& photos,
                                                        std::optional<std::uint64_t> budget, bool combined,
                                                        bool strip_gps, const CopySource& copy_source) {
    try {
        std::vector<Pair> pairs;
        const std::size_t n = std::min(items.size(), photos.count());
        pairs.reserve(n);
        for (std::size_t i = 0; i < n; ++i) pairs.push_back({&items[i], i});
        if (!budget) return plan_without_budget(photos, pairs, combined, strip_gps, copy_source);
        return plan_with_budget(photos, pairs, items, *budget, combined);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding the batch"));
    }
}

std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>& items,
                                                        const std::vector<engine::DecodedPhoto>& photos,
                                                        std::optional<std::uint64_t> budget, bool combined,
                                                        bool strip_gps) {
    std::vector<const DecodedPhoto*> held;
    held.reserve(photos.size());
    for (const DecodedPhoto& photo : photos) held.push_back(&photo);
    return plan_batch_encode(items, engine::HeldPhotos(std::move(held)), budget, combined, strip_gps);
}

}  // namespace quillory::backend

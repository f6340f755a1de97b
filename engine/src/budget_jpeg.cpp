// Whole-batch JPEG fit straight from the source files, decoding one chunk of photos at a time so that
// memory stays bounded by the chunk however long the batch is.
//
// Two savings, both leaving every result byte-identical: decoded chunks may be kept between
// measurements up to a byte budget, and the outputs of a measurement that fits may be kept for the
// final encode when that measurement chose the setting. Neither changes `tries`.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "budget_passes.hpp"
#include "pool.hpp"

namespace quillory::engine {
namespace {

using PathSpan = std::span<const std::filesystem::path>;

// A chunk's decoded photos with the index of each within the chunk.
struct DecodedChunk {
    std::vector<DecodedPhoto> photos;
    std::vector<std::size_t> index;
    bool complete = false;  // every path decoded
    std::uint64_t bytes = 0;
};

DecodedChunk compact(std::vector<std::optional<DecodedPhoto>>&& slots) {
    DecodedChunk chunk;
    chunk.photos.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        chunk.bytes += slots[i]->pixels.size();
        chunk.photos.push_back(std::move(*slots[i]));
        chunk.index.push_back(i);
    }
    chunk.complete = chunk.photos.size() == slots.size();
    return chunk;
}

// Photos that fail to decode are left out: during the search they count as absent.
DecodedChunk decode_chunk_pass(PathSpan paths, const BatchSteps& steps) {
    return compact(parallel_map<std::optional<DecodedPhoto>>(
        paths.size(), [&](std::size_t i) -> std::optional<DecodedPhoto> {
            auto photo = steps.decode(paths[i]);
            if (!photo) return std::nullopt;
            return std::move(*photo);
        }));
}

// Where a measurement keeps its outputs while its running total stays within the budget.
struct KeptOutputs {
    std::vector<std::optional<EncodedOutput>> slots;  // by path index
    std::atomic<std::uint64_t> running{0};
    std::atomic<bool> complete{true};
    std::uint64_t budget = 0;
};

// One photo of a measurement with its index in the batch.
struct Item {
    const DecodedPhoto* photo;
    std::size_t path_index;
};

void add_items(std::vector<Item>& items, const DecodedChunk& chunk, std::size_t first) {
    for (std::size_t i = 0; i < chunk.photos.size(); ++i) items.push_back({&chunk.photos[i], first + chunk.index[i]});
}

// An encode that fails counts as absent too, like a photo that does not decode; the final encode
// reports it.
std::uint64_t sum_jpeg_sizes_pass(const std::vector<Item>& items, std::uint8_t quality, float scale,
                                  const BatchSteps& steps, KeptOutputs* keep) {
    auto sizes = parallel_map<std::uint64_t>(items.size(), [&](std::size_t i) -> std::uint64_t {
        const DecodedPhoto& photo = *items[i].photo;
        auto out = steps.encode(photo, OutputFormat::Jpeg, quality, scale);
        if (!out) {
            if (keep) keep->complete.store(false, std::memory_order_relaxed);
            return 0;
        }
        const std::uint64_t size = out->bytes.size();
        if (keep && keep->complete.load(std::memory_order_relaxed)) {
            const std::uint64_t after = keep->running.fetch_add(size, std::memory_order_relaxed) + size;
            if (after <= keep->budget) keep->slots[items[i].path_index] = make_output(photo, std::move(*out));
        }
        return size;
    });
    std::uint64_t total = 0;
    for (auto s : sizes) total += s;
    return total;
}

// The first failure recorded wins; once it is set, workers take no further paths and drop what they
// finish decoding.
std::expected<DecodedChunk, std::string> decode_chunk_strict_pass(PathSpan paths, const BatchSteps& steps) {
    std::mutex error_mutex;
    std::optional<std::string> error;
    std::atomic<bool> stop{false};
    auto slots = parallel_map<std::optional<DecodedPhoto>>(
        paths.size(), [&](std::size_t i) -> std::optional<DecodedPhoto> {
            if (stop.load(std::memory_order_acquire)) return std::nullopt;
            auto photo = steps.decode(paths[i]);
            if (!photo) {
                {
                    std::lock_guard lock(error_mutex);
                    if (!error) error = std::move(photo.error());
                }
                stop.store(true, std::memory_order_release);
                return std::nullopt;
            }
            if (stop.load(std::memory_order_acquire)) return std::nullopt;
            return std::move(*photo);
        });
    if (error) return std::unexpected(std::move(*error));
    return compact(std::move(slots));
}

std::expected<std::vector<EncodedOutput>, std::string> jpeg_outputs_pass(const std::vector<DecodedPhoto>& photos,
                                                                         std::uint8_t quality, float scale,
                                                                         const BatchSteps& steps) {
    auto items = parallel_map<std::expected<EncodedOutput, std::string>>(
        photos.size(), [&](std::size_t i) -> std::expected<EncodedOutput, std::string> {
            auto out = steps.encode(photos[i], OutputFormat::Jpeg, quality, scale);
            if (!out) return std::unexpected(std::move(out.error()));
            return make_output(photos[i], std::move(*out));
        });
    std::vector<EncodedOutput> outputs;
    outputs.reserve(items.size());
    for (auto& item : items) {
        if (!item) return std::unexpected(std::move(item.error()));
        outputs.push_back(std::move(*item));
    }
    return outputs;
}

class JpegBatch {
public:
    JpegBatch(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size, const BatchSteps& steps)
        : paths_(paths), step_(std::max<std::size_t>(chunk_size, 1)), steps_(steps),
          kept_((paths.size() + step_ - 1) / step_) {}

    std::uint64_t measure(std::uint8_t quality, float scale, std::optional<std::uint64_t> keep_within) {
        std::optional<KeptOutputs> keep;
        if (keep_within) {
            keep.emplace();
            keep->slots.resize(paths_.size());
            keep->budget = *keep_within;
        }
        KeptOutputs* into = keep ? &*keep : nullptr;
        // Kept chunks go through the pool in one pass, with no wait at chunk boundaries.
        std::vector<Item> items;
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            if (!kept_[k]) continue;
            add_items(items, *kept_[k], k * step_);
            if (keep && !kept_[k]->complete) keep->complete = false;
        }
        std::uint64_t total = sum_jpeg_sizes_pass(items, quality, scale, steps_, into);
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            if (kept_[k]) continue;
            DecodedChunk chunk = decode_chunk_pass(chunk_paths(k), steps_);
            if (keep && !chunk.complete) keep->complete = false;
            items.clear();
            add_items(items, chunk, k * step_);
            total += sum_jpeg_sizes_pass(items, quality, scale, steps_, into);
            if (steps_.keep_decoded_bytes > 0 && kept_bytes_ + chunk.bytes <= steps_.keep_decoded_bytes) {
                kept_bytes_ += chunk.bytes;
                kept_[k] = std::move(chunk);
            }
        }
        if (keep && keep->complete && total <= keep->budget &&
            std::all_of(keep->slots.begin(), keep->slots.end(), [](const auto& o) { return o.has_value(); })) {
            reusable_ = Reusable{quality, scale, std::move(keep->slots)};
        }
        return total;
    }

    std::expected<std::vector<EncodedOutput>, std::string> final_encode(std::uint8_t quality, float scale) {
        std::vector<EncodedOutput> outputs;
        if (reusable_ && reusable_->quality == quality && reusable_->scale == scale) {
            outputs.reserve(paths_.size());
            for (auto& slot : reusable_->slots) outputs.push_back(std::move(*slot));
            reusable_.reset();
            return outputs;
        }
        reusable_.reset();
        outputs.reserve(paths_.size());
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            std::optional<DecodedChunk> chunk = std::move(kept_[k]);
            kept_[k].reset();
            if (!chunk || !chunk->complete) {
                auto strict = decode_chunk_strict_pass(chunk_paths(k), steps_);
                if (!strict) return std::unexpected(std::move(strict.error()));
                chunk = std::move(*strict);
            }
            auto made = jpeg_outputs_pass(chunk->photos, quality, scale, steps_);
            if (!made) return std::unexpected(std::move(made.error()));
            for (auto& o : *made) outputs.push_back(std::move(o));
        }
        return outputs;
    }

private:
    PathSpan chunk_paths(std::size_t k) const {
        const std::size_t at = k * step_;
        return PathSpan(paths_.data() + at, std::min(step_, paths_.size() - at));
    }

    struct Reusable {
        std::uint8_t quality;
        float scale;
        std::vector<std::optional<EncodedOutput>> slots;  // all filled
    };

    const std::vector<std::filesystem::path>& paths_;
    std::size_t step_;
    const BatchSteps& steps_;
    std::vector<std::optional<DecodedChunk>> kept_;
    std::uint64_t kept_bytes_ = 0;
    std::optional<Reusable> reusable_;
};

}  // namespace

std::uint64_t batch_total_size(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size,
                               std::uint8_t quality, float scale, const BatchSteps& steps) {
    BatchSteps plain = steps;
    plain.keep_decoded_bytes = 0;
    return JpegBatch(paths, chunk_size, plain).measure(quality, scale, std::nullopt);
}

std::expected<BudgetFit, std::string> fit_jpeg_batch_to_budget(const std::vector<std::filesystem::path>& paths,
                                                               std::uint64_t budget, std::size_t chunk_size,
                                                               const BatchSteps& steps) {
    try {
        JpegBatch batch(paths, chunk_size, steps);
        const std::optional<std::uint64_t> keep_within =
            steps.reuse_fitting_outputs ? std::optional(budget) : std::nullopt;
        auto search = search_budget(
            [&](std::uint8_t q, float s) -> std::expected<std::uint64_t, std::string> {
                return batch.measure(q, s, keep_within);
            },
            budget);
        if (!search) return std::unexpected(std::move(search.error()));
        auto outputs = batch.final_encode(search->quality, search->scale);
        if (!outputs) return std::unexpected(std::move(outputs.error()));
        return make_fit(*search, budget, std::move(*outputs));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while fitting the batch"));
    }
}

}  // namespace quillory::engine

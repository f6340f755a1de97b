// Whole-batch JPEG fit straight from the source files, decoding one chunk of photos at a time so that
// memory stays bounded by the chunk however long the batch is.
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

std::vector<DecodedPhoto> compact(std::vector<std::optional<DecodedPhoto>>&& slots) {
    std::vector<DecodedPhoto> photos;
    photos.reserve(slots.size());
    for (auto& s : slots) {
        if (s) photos.push_back(std::move(*s));
    }
    return photos;
}

// Photos that fail to decode are left out: during the search they count as absent.
std::vector<DecodedPhoto> decode_chunk_pass(PathSpan paths, const BatchSteps& steps) {
    return compact(parallel_map<std::optional<DecodedPhoto>>(
        paths.size(), [&](std::size_t i) -> std::optional<DecodedPhoto> {
            auto photo = steps.decode(paths[i]);
            if (!photo) return std::nullopt;
            return std::move(*photo);
        }));
}

// An encode that fails counts as absent too, like a photo that does not decode; the final encode
// reports it.
std::uint64_t sum_jpeg_sizes_pass(const std::vector<DecodedPhoto>& photos, std::uint8_t quality, float scale,
                                  const BatchSteps& steps) {
    auto sizes = parallel_map<std::uint64_t>(photos.size(), [&](std::size_t i) -> std::uint64_t {
        auto out = steps.encode(photos[i], OutputFormat::Jpeg, quality, scale);
        return out ? out->bytes.size() : 0;
    });
    std::uint64_t total = 0;
    for (auto s : sizes) total += s;
    return total;
}

// The first failure recorded wins; once it is set, workers take no further paths and drop what they
// finish decoding.
std::expected<std::vector<DecodedPhoto>, std::string> decode_chunk_strict_pass(PathSpan paths,
                                                                               const BatchSteps& steps) {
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

// Calls fn(chunk) for consecutive chunks of the paths; a chunk size of 0 counts as 1.
template <typename Fn>
bool for_each_chunk(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size, Fn&& fn) {
    const std::size_t step = std::max<std::size_t>(chunk_size, 1);
    for (std::size_t at = 0; at < paths.size(); at += step) {
        const std::size_t n = std::min(step, paths.size() - at);
        if (!fn(PathSpan(paths.data() + at, n))) return false;
    }
    return true;
}

}  // namespace

std::uint64_t batch_total_size(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size,
                               std::uint8_t quality, float scale, const BatchSteps& steps) {
    std::uint64_t total = 0;
    for_each_chunk(paths, chunk_size, [&](PathSpan chunk) {
        const std::vector<DecodedPhoto> photos = decode_chunk_pass(chunk, steps);
        total += sum_jpeg_sizes_pass(photos, quality, scale, steps);
        return true;
    });
    return total;
}

std::expected<BudgetFit, std::string> fit_jpeg_batch_to_budget(const std::vector<std::filesystem::path>& paths,
                                                               std::uint64_t budget, std::size_t chunk_size,
                                                               const BatchSteps& steps) {
    try {
        auto search = search_budget(
            [&](std::uint8_t q, float s) -> std::expected<std::uint64_t, std::string> {
                return batch_total_size(paths, chunk_size, q, s, steps);
            },
            budget);
        if (!search) return std::unexpected(std::move(search.error()));

        std::vector<EncodedOutput> outputs;
        outputs.reserve(paths.size());
        std::string error;
        const bool complete = for_each_chunk(paths, chunk_size, [&](PathSpan chunk) {
            auto photos = decode_chunk_strict_pass(chunk, steps);
            if (!photos) {
                error = std::move(photos.error());
                return false;
            }
            auto made = jpeg_outputs_pass(*photos, search->quality, search->scale, steps);
            if (!made) {
                error = std::move(made.error());
                return false;
            }
            for (auto& o : *made) outputs.push_back(std::move(o));
            return true;
        });
        if (!complete) return std::unexpected(std::move(error));
        return make_fit(*search, budget, std::move(outputs));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while fitting the batch"));
    }
}

}  // namespace quillory::engine

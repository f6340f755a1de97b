// Whole-batch JPEG fit straight from the source files, decoding one chunk of photos at a time so that
// memory stays bounded by the chunk however long the batch is. A measurement decodes and measures each
// photo of a chunk in one step on the pool, biggest files first; the sums do not depend on the order.
//
// Two savings, both leaving every result byte-identical: decoded chunks may be kept between
// measurements up to a byte budget, and the outputs of a measurement that fits may be kept for the
// final encode when that measurement chose the setting. Neither changes `tries`.
//
// Chunks that are going to be kept anyway are read in one pass with no wait at chunk boundaries: a
// chunk of 16 on many cores otherwise leaves most of them idle behind its largest photo. Whether they
// fit the keeping budget is judged beforehand from the frame headers of the files, and each chunk is
// then kept or released by the same rule as when the chunks are read one after another.
//
// What a call keeps, and the chunks it reads to keep, also count against a keeping budget that calls
// at once share (the process's by default). A call never waits on it: it keeps only what the budget
// has room for and otherwise reads its chunks one at a time, each photo let go once measured, so that
// every call always goes on and together they hold at most that budget beside the chunk each is reading.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "budget_passes.hpp"
#include "pixel_count_hint.hpp"
#include "pool.hpp"
#include "quillory/engine/encode.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace quillory::engine {
namespace {

using PathSpan = std::span<const std::filesystem::path>;

// Bytes counted against a shared keeping budget, given back when their holder goes.
class Counted {
public:
    Counted() = default;
    Counted(KeepBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Counted(Counted&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
    Counted& operator=(Counted&& o) noexcept {
        if (this != &o) {
            reset();
            budget_ = std::exchange(o.budget_, nullptr);
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    ~Counted() { reset(); }

    // The bytes, which the caller now gives back itself.
    std::uint64_t take() {
        budget_ = nullptr;
        return std::exchange(bytes_, 0);
    }
    void reset() {
        if (budget_ && bytes_) budget_->release(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }

private:
    KeepBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

// A chunk's decoded photos with the index of each within the chunk.
struct DecodedChunk {
    std::vector<DecodedPhoto> photos;
    std::vector<std::size_t> index;
    bool complete = false;  // every path decoded
    std::uint64_t bytes = 0;
    Counted counted;  // while kept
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

// Where a measurement keeps its outputs while its running total stays within the budget, and while the
// shared keeping budget, if any, has room for them.
struct KeptOutputs {
    std::vector<std::optional<EncodedOutput>> slots;  // by path index
    std::atomic<std::uint64_t> running{0};
    std::atomic<bool> complete{true};
    std::uint64_t budget = 0;
    KeepBudget* shared = nullptr;
    std::atomic<std::uint64_t> counted{0};  // against `shared`

    KeptOutputs() = default;
    KeptOutputs(const KeptOutputs&) = delete;
    KeptOutputs& operator=(const KeptOutputs&) = delete;
    ~KeptOutputs() {
        if (shared && counted.load()) shared->release(counted.load());
    }
};

// Runs fn(k) for k in `order` on the pool, handing them out strictly in that order. Callers put the
// biggest photos first, so that no large photo is left running alone at the end of a pass.
template <typename Fn>
void run_biggest_first(const std::vector<std::size_t>& order, Fn&& fn) {
    std::atomic<std::size_t> next{0};
    const std::size_t workers =
        std::min<std::size_t>(order.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
    tbb::parallel_for(
        std::size_t{0}, workers,
        [&](std::size_t) {
            for (std::size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1)) fn(order[k]);
        },
        tbb::simple_partitioner{});
}

template <typename Weight>
std::vector<std::size_t> order_by_weight(std::size_t n, Weight&& weight) {
    std::vector<std::uint64_t> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = weight(i);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return w[a] > w[b]; });
    return order;
}

// Pixel bytes the decoder will make of a JPEG file (3 a pixel), read from its frame header.
std::optional<std::uint64_t> jpeg_pixel_bytes(const std::filesystem::path& path) {
    const auto count = jpeg_pixel_count(path);
    if (!count) return std::nullopt;
    return *count * 3;
}

// The size of one photo's JPEG at (quality, scale), its output kept while the measurement's running
// total stays within the budget. A photo beyond what JPEG can hold at that scale is measured at the
// largest scale in range; one that no scale brings into range is not encoded and marks the measurement
// as not fitting. An encode that fails otherwise counts as absent, like a photo that does not decode;
// the final encode reports it.
std::uint64_t measure_one(const DecodedPhoto& photo, std::size_t path_index, std::uint8_t quality, float scale,
                          const BatchSteps& steps, KeptOutputs* keep, std::atomic<bool>& beyond) {
    const auto own = photo_scale(OutputFormat::Jpeg, photo.width, photo.height, scale);
    if (!own) {
        beyond.store(true, std::memory_order_relaxed);
        return 0;
    }
    auto out = steps.encode(photo, OutputFormat::Jpeg, quality, *own);
    if (!out) {
        if (keep) keep->complete.store(false, std::memory_order_relaxed);
        return 0;
    }
    const std::uint64_t size = out->bytes.size();
    if (keep && keep->complete.load(std::memory_order_relaxed)) {
        const std::uint64_t after = keep->running.fetch_add(size, std::memory_order_relaxed) + size;
        if (after <= keep->budget) {
            if (keep->shared && !keep->shared->try_count(size)) {
                keep->complete.store(false, std::memory_order_relaxed);  // cannot be reused now
            } else {
                keep->counted.fetch_add(size, std::memory_order_relaxed);
                keep->slots[path_index] = make_output(photo, std::move(*out));
            }
        }
    }
    return size;
}

// One photo of a measurement with its index in the batch.
struct Item {
    const DecodedPhoto* photo;
    std::size_t path_index;
};

void add_items(std::vector<Item>& items, const DecodedChunk& chunk, std::size_t first) {
    for (std::size_t i = 0; i < chunk.photos.size(); ++i) items.push_back({&chunk.photos[i], first + chunk.index[i]});
}

// The photos of the kept chunks, all in one pass.
std::uint64_t sum_jpeg_sizes_pass(const std::vector<Item>& items, std::uint8_t quality, float scale,
                                  const BatchSteps& steps, KeptOutputs* keep, std::atomic<bool>& beyond) {
    std::vector<std::uint64_t> sizes(items.size());
    const auto order = order_by_weight(items.size(), [&](std::size_t i) { return items[i].photo->pixels.size(); });
    run_biggest_first(order, [&](std::size_t i) {
        sizes[i] = measure_one(*items[i].photo, items[i].path_index, quality, scale, steps, keep, beyond);
    });
    std::uint64_t total = 0;
    for (auto v : sizes) total += v;
    return total;
}

// A chunk read from disk: each worker decodes a photo and measures it at once, so no worker waits for the
// whole chunk to be decoded. Photos that fail to decode are left out: during the search they count as
// absent. With `hold`, the decoded photos are returned for keeping; otherwise each is released as soon
// as it is measured.
std::uint64_t decode_and_sum_chunk_pass(PathSpan paths, std::size_t first, std::uint8_t quality, float scale,
                                        const BatchSteps& steps, KeptOutputs* keep, bool hold,
                                        std::vector<std::optional<DecodedPhoto>>& slots, std::atomic<bool>& beyond) {
    std::vector<std::uint64_t> sizes(paths.size());
    slots.assign(hold ? paths.size() : 0, std::nullopt);
    std::atomic<bool> missing{false};
    const auto order = order_by_weight(paths.size(), [&](std::size_t i) -> std::uint64_t {
        std::error_code ec;
        const auto n = std::filesystem::file_size(paths[i], ec);
        return ec ? 0 : n;
    });
    run_biggest_first(order, [&](std::size_t i) {
        auto photo = steps.decode(paths[i]);
        if (!photo) {
            missing.store(true, std::memory_order_relaxed);
            return;
        }
        sizes[i] = measure_one(*photo, first + i, quality, scale, steps, keep, beyond);
        if (hold) slots[i] = std::move(*photo);
    });
    if (keep && missing.load()) keep->complete = false;
    std::uint64_t total = 0;
    for (auto v : sizes) total += v;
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
    return outputs_or_first_error(parallel_map<std::expected<EncodedOutput, std::string>>(
        photos.size(), [&](std::size_t i) -> std::expected<EncodedOutput, std::string> {
            const float own = photo_scale(OutputFormat::Jpeg, photos[i].width, photos[i].height, scale).value_or(scale);
            auto out = steps.encode(photos[i], OutputFormat::Jpeg, quality, own);
            if (!out) return std::unexpected(std::move(out.error()));
            return make_output(photos[i], std::move(*out));
        }));
}

class JpegBatch {
public:
    JpegBatch(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size, const BatchSteps& steps)
        : paths_(paths), step_(std::max<std::size_t>(chunk_size, 1)), steps_(steps), shared_(steps.keep_budget),
          kept_(paths.size() / step_ + (paths.size() % step_ != 0)) {}  // no overflow for a huge chunk

    // None when some photo's output cannot be brought into what JPEG can hold at any scale.
    std::optional<std::uint64_t> measure(std::uint8_t quality, float scale, std::optional<std::uint64_t> keep_within) {
        std::atomic<bool> beyond{false};
        std::optional<KeptOutputs> keep;
        if (keep_within) {
            keep.emplace();
            keep->slots.resize(paths_.size());
            keep->budget = *keep_within;
            keep->shared = shared_.get();
        }
        KeptOutputs* into = keep ? &*keep : nullptr;
        // Kept chunks go through the pool in one pass, with no wait at chunk boundaries.
        std::vector<Item> items;
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            if (!kept_[k]) continue;
            add_items(items, *kept_[k], k * step_);
            if (keep && !kept_[k]->complete) keep->complete = false;
        }
        std::uint64_t total = sum_jpeg_sizes_pass(items, quality, scale, steps_, into, beyond);
        for (std::size_t k = 0; k < kept_.size();) {
            if (kept_[k]) {
                ++k;
                continue;
            }
            Read read = plan_read(k);
            const std::size_t run = read.reserved.size();
            const std::size_t at = k * step_;
            const std::size_t end = std::min(paths_.size(), (k + run) * step_);
            std::vector<std::optional<DecodedPhoto>> slots;
            total += decode_and_sum_chunk_pass(PathSpan(paths_.data() + at, end - at), at, quality, scale, steps_,
                                               into, read.hold, slots, beyond);
            // Chunk by chunk, in order: kept while the kept total stays within the call's budget and the
            // shared one has room.
            for (std::size_t c = k; read.hold && c < k + run; ++c) {
                const std::size_t from = (c - k) * step_;
                const std::size_t to = std::min(slots.size(), from + step_);
                std::vector<std::optional<DecodedPhoto>> part(std::make_move_iterator(slots.begin() + from),
                                                              std::make_move_iterator(slots.begin() + to));
                DecodedChunk chunk = compact(std::move(part));
                Counted& reserved = read.reserved[c - k];
                if (steps_.keep_decoded_bytes > kept_bytes_ && kept_bytes_ + chunk.bytes <= steps_.keep_decoded_bytes) {
                    if (shared_) {
                        if (!shared_->try_count(chunk.bytes, reserved.take())) continue;
                        chunk.counted = Counted(shared_.get(), chunk.bytes);
                    }
                    kept_bytes_ += chunk.bytes;
                    kept_[c] = std::move(chunk);
                }
                reserved.reset();
            }
            k += run;
        }
        if (beyond.load()) return std::nullopt;
        if (keep && keep->complete && total <= keep->budget &&
            std::all_of(keep->slots.begin(), keep->slots.end(), [](const auto& o) { return o.has_value(); })) {
            reusable_ = Reusable{quality, scale, std::move(keep->slots), Counted(shared_.get(), keep->counted.exchange(0))};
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
    // How the chunks from k on are read: as many as `reserved` holds in one pass, held to be kept or not,
    // with what each is counted by against the shared budget meanwhile.
    struct Read {
        bool hold = false;
        std::vector<Counted> reserved;
    };

    Read plan_read(std::size_t k) {
        Read read;
        read.reserved.resize(1);
        if (steps_.keep_decoded_bytes <= kept_bytes_) return read;
        std::uint64_t room = steps_.keep_decoded_bytes - kept_bytes_;
        const std::uint64_t shared_room = shared_ ? shared_->room() : room;
        if (shared_room == 0) return read;
        const std::size_t run = keepable_run(k, std::min(room, shared_room));
        if (!shared_) {
            read.hold = true;
            read.reserved.resize(run);
            return read;
        }
        // The chunks of a run are counted by their headers until they are read, so that calls at once do
        // not plan on the same room; a run the budget no longer has room for is read one chunk at a time.
        if (run > 1) {
            std::uint64_t sum = 0;
            for (std::size_t c = k; c < k + run; ++c) sum += estimates_[c];
            if (shared_->try_count(sum)) {
                read.hold = true;
                read.reserved.clear();
                for (std::size_t c = k; c < k + run; ++c) read.reserved.emplace_back(shared_.get(), estimates_[c]);
                return read;
            }
        }
        // One chunk: held when its headers say nothing or the budget has room for it; otherwise read
        // without holding it, since it could not be kept.
        if (estimates_[k] == kUnknown) {
            read.hold = true;
        } else if (shared_->try_count(estimates_[k])) {
            read.hold = true;
            read.reserved[0] = Counted(shared_.get(), estimates_[k]);
        }
        return read;
    }

    // How many chunks from k on (at least 1) are not kept yet and, by their frame headers, fit in
    // `room`, so they can be read in one pass.
    std::size_t keepable_run(std::size_t k, std::uint64_t room) {
        if (estimates_.empty()) estimates_.assign(kept_.size(), kUnread);
        std::uint64_t sum = 0;
        std::size_t j = k;
        for (; j < kept_.size() && !kept_[j]; ++j) {
            if (estimates_[j] == kUnread) {
                estimates_[j] = 0;
                for (const auto& path : chunk_paths(j)) {
                    const auto bytes = jpeg_pixel_bytes(path);
                    if (!bytes || *bytes > kMaxDecodedBytes) {
                        estimates_[j] = kUnknown;
                        break;
                    }
                    estimates_[j] += *bytes;
                }
            }
            if (estimates_[j] == kUnknown || estimates_[j] > room - sum) break;
            sum += estimates_[j];
        }
        return std::max<std::size_t>(j - k, 1);
    }

    PathSpan chunk_paths(std::size_t k) const {
        const std::size_t at = k * step_;
        return PathSpan(paths_.data() + at, std::min(step_, paths_.size() - at));
    }

    struct Reusable {
        std::uint8_t quality;
        float scale;
        std::vector<std::optional<EncodedOutput>> slots;  // all filled
        Counted counted;
    };

    const std::vector<std::filesystem::path>& paths_;
    std::size_t step_;
    const BatchSteps& steps_;
    std::shared_ptr<KeepBudget> shared_;  // outlives every count below
    std::vector<std::optional<DecodedChunk>> kept_;
    std::uint64_t kept_bytes_ = 0;
    std::optional<Reusable> reusable_;
    static constexpr std::uint64_t kUnread = UINT64_MAX, kUnknown = UINT64_MAX - 1;
    std::vector<std::uint64_t> estimates_;  // pixel bytes of each chunk by its headers
};

}  // namespace

std::uint64_t batch_total_size(const std::vector<std::filesystem::path>& paths, std::size_t chunk_size,
                               std::uint8_t quality, float scale, const BatchSteps& steps) {
    BatchSteps plain = steps;
    plain.keep_decoded_bytes = 0;
    plain.keep_budget = nullptr;
    // A photo that no scale brings into JPEG's range: no budget holds the batch.
    return JpegBatch(paths, chunk_size, plain).measure(quality, scale, std::nullopt).value_or(UINT64_MAX);
}

std::expected<BudgetFit, std::string> fit_jpeg_batch_to_budget(const std::vector<std::filesystem::path>& paths,
                                                               std::uint64_t budget, std::size_t chunk_size,
                                                               const BatchSteps& steps) {
    try {
        JpegBatch batch(paths, chunk_size, steps);
        const std::optional<std::uint64_t> keep_within =
            steps.reuse_fitting_outputs ? std::optional(budget) : std::nullopt;
        auto search = search_budget(
            [&](std::uint8_t q, float s) -> std::expected<std::optional<std::uint64_t>, std::string> {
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

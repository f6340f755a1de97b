// Decoded photos kept in memory up to a byte budget, the others decoded again when they are asked for.
#include "quillory/engine/photo_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

#include <tbb/parallel_for.h>

#include "pixel_count_hint.hpp"

namespace quillory::engine {

namespace {

// Per-photo record: its path, the kept photo if any, and what is known of its size for estimating
// the next decode's cost.
struct Slot {
    std::filesystem::path path;
    PhotoHandle kept;
    std::optional<std::uint64_t> pixel_count;  // from the header, then from the first decode
    std::uint64_t file_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What a decode holds at its peak: the file, the decoder's own image (at most 8 bytes a pixel, and never
// beyond the decode limit) and the 3-byte RGB photo made of it. With no pixel count, the limit twice.
std::uint64_t decode_cost(const Slot& slot) {
    // Example: 1,000,000 pixels from a 2,000,000-byte file give 2,000,000 + 3,000,000 + 8,000,000
    // bytes when the limit is above 8,000,000; with no count, the file plus twice the limit.
    if (!slot.pixel_count) return slot.file_bytes + 2 * kMaxDecodedBytes;
    const std::uint64_t n = std::min<std::uint64_t>(*slot.pixel_count, kMaxDecodedBytes);
    return slot.file_bytes + n * 3 + std::min<std::uint64_t>(n * 8, kMaxDecodedBytes);
}

}  // namespace

std::uint64_t KeepBudget::counted_bytes() const {
    std::lock_guard lock(mutex_);
    return counted_;
}

std::uint64_t KeepBudget::peak_counted_bytes() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

// Callers hold mutex_; peak_ records the highest total ever counted.
void KeepBudget::count(std::uint64_t bytes) {
    counted_ += bytes;
    peak_ = std::max(peak_, counted_);
}

std::uint64_t KeepBudget::room() const {
    std::lock_guard lock(mutex_);
    return counted_ < bytes_ ? bytes_ - counted_ : 0;
}

// Releases `releasing` first, then counts `bytes` only if the total stays within the budget;
// waiters are woken whenever something was released.
bool KeepBudget::try_count(std::uint64_t bytes, std::uint64_t releasing) {
    std::lock_guard lock(mutex_);
    counted_ -= releasing;
    const bool fits = counted_ <= bytes_ && bytes <= bytes_ - counted_;
    if (fits) count(bytes);
    if (releasing) room_.notify_all();
    return fits;
}

void KeepBudget::release(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    counted_ -= bytes;
    room_.notify_all();
}

// One budget for the whole process, created on first use at a quarter of physical memory.
const std::shared_ptr<KeepBudget>& KeepBudget::process() {
    static const std::shared_ptr<KeepBudget> budget = std::make_shared<KeepBudget>(default_keep_decoded_bytes());
    return budget;
}

// Everything but `decodes` is guarded by the budget's mutex, which every waiter of every source sharing
// the budget waits on.
struct KeptPhotos::State {
    Decode decode;
    std::shared_ptr<KeepBudget> budget;
    std::vector<Slot> slots;
    std::uint64_t kept = 0;
    std::size_t not_kept_in_use = 0;
    std::atomic<std::size_t> decodes{0};
};

KeptPhotos::KeptPhotos(std::vector<std::filesystem::path> paths, std::uint64_t keep_bytes, Decode decode)
    : KeptPhotos(std::move(paths), std::make_shared<KeepBudget>(keep_bytes), std::move(decode)) {}

KeptPhotos::KeptPhotos(std::vector<std::filesystem::path> paths, std::shared_ptr<KeepBudget> budget, Decode decode)
    : state_(std::make_shared<State>()) {
    state_->decode = std::move(decode);
    state_->budget = std::move(budget);
    state_->slots.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) state_->slots[i].path = std::move(paths[i]);
}

KeptPhotos::~KeptPhotos() = default;

std::size_t KeptPhotos::count() const { return state_->slots.size(); }

std::pair<std::uint32_t, std::uint32_t> KeptPhotos::size_of(std::size_t i) const {
    // Zero until the photo has been decoded once.
    std::lock_guard lock(state_->budget->mutex_);
    return {state_->slots[i].width, state_->slots[i].height};
}

std::expected<PhotoHandle, std::string> KeptPhotos::photo(std::size_t i) const {
    State& st = *state_;
    KeepBudget& budget = *st.budget;
    Slot& slot = st.slots[i];
    std::uint64_t cost = 0;
    {
        std::unique_lock lock(budget.mutex_);
        // A kept photo is shared without decoding or counting anything.
        if (slot.kept) return slot.kept;
        cost = decode_cost(slot);
        // Waits until the estimated cost fits, unless this source has no decode or unkept photo
        // outstanding, so a photo costing more than the whole budget still goes through alone
        // instead of blocking for ever.
        budget.room_.wait(lock, [&] { return st.not_kept_in_use == 0 || budget.counted_ + cost <= budget.bytes_; });
        budget.count(cost);
        // Outstanding until the decode ends or, if the photo is not kept, until its handle is
        // released.
        ++st.not_kept_in_use;
    }
    std::expected<DecodedPhoto, std::string> decoded = std::unexpected(std::string());
    try {
        decoded = st.decode(slot.path);
    } catch (const std::bad_alloc&) {
        decoded = std::unexpected(slot.path.string() + ": out of memory");
    }
    st.decodes.fetch_add(1, std::memory_order_relaxed);

    std::unique_lock lock(budget.mutex_);
    // The estimate is dropped; from here on only the real pixel bytes are counted.
    budget.counted_ -= cost;
    if (!decoded) {
        --st.not_kept_in_use;
        budget.room_.notify_all();
        return std::unexpected(std::move(decoded.error()));
    }
    const std::uint64_t bytes = decoded->pixels.size();
    slot.width = decoded->width;
    slot.height = decoded->height;
    // Real dimensions replace the header's count so later cost estimates are exact.
    slot.pixel_count = std::uint64_t{decoded->width} * decoded->height;
    slot.file_bytes = decoded->file_size;
    if (slot.kept) {  // another caller decoded and kept it meanwhile
        --st.not_kept_in_use;
        budget.room_.notify_all();
        return slot.kept;
    }
    // Kept only if counting its pixels leaves the total within the budget; a kept photo stays in
    // its slot, its bytes released only when the last copy of the handle goes.
    budget.count(bytes);
    --st.not_kept_in_use;
    if (budget.counted_ <= budget.bytes_) {
        st.kept += bytes;
        // Counted until its memory goes, whoever holds it last.
        std::shared_ptr<KeepBudget> owner = st.budget;
        slot.kept = PhotoHandle(new DecodedPhoto(std::move(*decoded)), [owner, bytes](const DecodedPhoto* p) {
            delete p;
            owner->release(bytes);
        });
        budget.room_.notify_all();
        return slot.kept;
    }
    // Too big to keep: the bytes stay counted and the photo outstanding until the caller drops the
    // handle, whose deleter undoes both and wakes waiters; the deleter holds the state so it
    // outlives this source.
    ++st.not_kept_in_use;
    budget.room_.notify_all();
    lock.unlock();
    std::shared_ptr<State> keep_state = state_;
    return PhotoHandle(new DecodedPhoto(std::move(*decoded)), [keep_state, bytes](const DecodedPhoto* p) {
        delete p;
        KeepBudget& b = *keep_state->budget;
        std::lock_guard released(b.mutex_);
        b.counted_ -= bytes;
        --keep_state->not_kept_in_use;
        b.room_.notify_all();
    });
}

std::expected<void, std::string> KeptPhotos::load() {
    // File sizes and header pixel counts are gathered first so the parallel decodes start from
    // bounded estimates.
    for (Slot& slot : state_->slots) {
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(slot.path, ec);
        slot.file_bytes = ec ? 0 : size;
        slot.pixel_count = stored_pixel_count(slot.path);
    }
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::optional<std::string> error;
    // Decodes every photo in parallel, keeping what fits; handles of unkept photos are dropped at
    // once, returning their bytes. After the first failure no new decode starts, and the error
    // reported is whichever failing decode stores first.
    tbb::parallel_for(std::size_t{0}, state_->slots.size(), [&](std::size_t i) {
        if (stop.load(std::memory_order_relaxed)) return;
        auto handle = photo(i);
        if (handle) return;
        stop.store(true, std::memory_order_relaxed);
        std::lock_guard lock(error_mutex);
        if (!error) error = std::move(handle.error());
    });
    if (error) return std::unexpected(std::move(*error));
    return {};
}

std::size_t KeptPhotos::decodes() const { return state_->decodes.load(); }

std::uint64_t KeptPhotos::kept_bytes() const {
    std::lock_guard lock(state_->budget->mutex_);
    return state_->kept;
}

std::uint64_t KeptPhotos::peak_counted_bytes() const { return state_->budget->peak_counted_bytes(); }

std::uint64_t default_keep_decoded_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // Zero when the system cannot report its memory; then nothing fits, nothing is kept and each
    // source decodes one photo at a time.
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4;
}

}  // namespace quillory::engine

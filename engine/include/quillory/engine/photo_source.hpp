// The decoded photos of a batch, which need not all be in memory at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// A photo handed out by a source; it stays alive (and counted against the source's memory) while held.
using PhotoHandle = std::shared_ptr<const DecodedPhoto>;

class PhotoSource {
public:
    virtual ~PhotoSource() = default;
    virtual std::size_t count() const = 0;
    // The upright pixel size of photo i, known without decoding it again.
    virtual std::pair<std::uint32_t, std::uint32_t> size_of(std::size_t i) const = 0;
    // Photo i, kept or decoded again. Safe to call from several threads at once.
    virtual std::expected<PhotoHandle, std::string> photo(std::size_t i) const = 0;
};

// Photos the caller holds in memory, borrowed for the call.
class HeldPhotos final : public PhotoSource {
public:
    explicit HeldPhotos(std::vector<const DecodedPhoto*> photos) : photos_(std::move(photos)) {}
    std::size_t count() const override { return photos_.size(); }
    std::pair<std::uint32_t, std::uint32_t> size_of(std::size_t i) const override {
        return {photos_[i]->width, photos_[i]->height};
    }
    std::expected<PhotoHandle, std::string> photo(std::size_t i) const override {
        return PhotoHandle(PhotoHandle(), photos_[i]);  // borrowed: owns nothing
    }

private:
    std::vector<const DecodedPhoto*> photos_;
};

// Bytes of decoded photos that one or more sources of kept photos count against together. Exports
// running at once share the process's budget, so that together they hold no more than one of them would.
class KeepBudget {
public:
    explicit KeepBudget(std::uint64_t bytes) : bytes_(bytes) {}
    KeepBudget(const KeepBudget&) = delete;
    KeepBudget& operator=(const KeepBudget&) = delete;

    // A quarter of physical memory, one for the whole process.
    static const std::shared_ptr<KeepBudget>& process();

    std::uint64_t bytes() const { return bytes_; }
    // For tests and benchmarks: the bytes counted now, and the most counted at once.
    std::uint64_t counted_bytes() const;
    std::uint64_t peak_counted_bytes() const;

    // For holders that never wait on the budget but keep only what it has room for (the JPEG batch fit).
    // Bytes left before the budget is reached, 0 when it is.
    std::uint64_t room() const;
    // Gives back `releasing` bytes counted before and counts `bytes` in their place when the total stays
    // within the budget; otherwise only gives them back and answers false.
    bool try_count(std::uint64_t bytes, std::uint64_t releasing = 0);
    void release(std::uint64_t bytes);  // wakes the waiters

private:
    friend class KeptPhotos;
    void count(std::uint64_t bytes);  // with mutex_ held

    const std::uint64_t bytes_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::uint64_t counted_ = 0;
    std::uint64_t peak_ = 0;
};

// Photos decoded from their files and kept in memory while the budget holds their pixels; the others are
// decoded again whenever they are asked for, and released when their handle is dropped. The decoder is
// pure, so a photo decoded again is the same photo and every output made of it the same bytes. A kept
// photo counts against the budget until its memory is freed.
//
// The same budget bounds the photos being decoded or handed out but not kept: each is counted by an
// estimate of its decode's working set (the file, the decoder's own image and the RGB photo) until it is
// decoded, then by its pixels; a request waits while that would exceed the budget, except that one such
// photo at a time of each source always proceeds, so sources sharing a budget never wait on each other
// for ever. The memory held stays near the budget plus one photo's decode per source.
class KeptPhotos final : public PhotoSource {
public:
    using Decode = std::function<std::expected<DecodedPhoto, std::string>(const std::filesystem::path&)>;
    // A budget of `keep_bytes` of its own.
    KeptPhotos(std::vector<std::filesystem::path> paths, std::uint64_t keep_bytes, Decode decode);
    KeptPhotos(std::vector<std::filesystem::path> paths, std::shared_ptr<KeepBudget> budget, Decode decode);
    ~KeptPhotos() override;

    // Decodes every photo once on the pool, keeping those the budget holds. The first failure recorded
    // stops the photos not yet started and is the result.
    std::expected<void, std::string> load();

    std::size_t count() const override;
    std::pair<std::uint32_t, std::uint32_t> size_of(std::size_t i) const override;  // after load()
    std::expected<PhotoHandle, std::string> photo(std::size_t i) const override;

    // For tests and benchmarks: decodes made so far, pixel bytes this source keeps, and the most bytes
    // counted at once against its budget (by every source that shares it).
    std::size_t decodes() const;
    std::uint64_t kept_bytes() const;
    std::uint64_t peak_counted_bytes() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the handles of photos that are not kept
};

// A quarter of physical memory: the bytes of the process's keeping budget.
std::uint64_t default_keep_decoded_bytes();

}  // namespace quillory::engine

// The decoded photos of a batch, which need not all be in memory at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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

// Photos decoded from their files and kept in memory while their pixels total at most `keep_bytes`; the
// others are decoded again whenever they are asked for, and released when their handle is dropped. The
// decoder is pure, so a photo decoded again is the same photo and every output made of it the same bytes.
//
// The same budget bounds the photos being decoded or handed out but not kept: each is counted by an
// estimate of its decode's working set (the file, the decoder's own image and the RGB photo) until it is
// decoded, then by its pixels; a request waits while that would exceed the budget, except that one such
// photo at a time always proceeds. So the memory held stays near `keep_bytes` plus one photo's decode.
class KeptPhotos final : public PhotoSource {
public:
    using Decode = std::function<std::expected<DecodedPhoto, std::string>(const std::filesystem::path&)>;
    KeptPhotos(std::vector<std::filesystem::path> paths, std::uint64_t keep_bytes, Decode decode);
    ~KeptPhotos() override;

    // Decodes every photo once on the pool, keeping those the budget holds. The first failure recorded
    // stops the photos not yet started and is the result.
    std::expected<void, std::string> load();

    std::size_t count() const override;
    std::pair<std::uint32_t, std::uint32_t> size_of(std::size_t i) const override;  // after load()
    std::expected<PhotoHandle, std::string> photo(std::size_t i) const override;

    // For tests and benchmarks: decodes made so far, pixel bytes kept, and the most bytes counted at once.
    std::size_t decodes() const;
    std::uint64_t kept_bytes() const;
    std::uint64_t peak_counted_bytes() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the handles of photos that are not kept
};

// A quarter of physical memory: how many bytes of decoded photos a batch keeps by default.
std::uint64_t default_keep_decoded_bytes();

}  // namespace quillory::engine

// Resampling over borrowed pixel memory, so callers holding packed buffers need not wrap them in an Image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quillory/engine/resample.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::engine {

// `data` holds width x height pixels of `channels` samples, each `bytes_per_sample` (1 or 2) wide.
// Returns the packed result of new_width x new_height pixels of the same type. Throws std::bad_alloc
// when the result (or the pass between the two axes) would exceed kMaxDecodedBytes.
Bytes resample_packed(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                      std::uint8_t channels, std::uint8_t bytes_per_sample, std::uint32_t new_width,
                      std::uint32_t new_height, ResampleFilter filter, SourceExtent extent = {});

// The rows of an 8-bit resample, one at a time and in any order, so a consumer (the JPEG encoder)
// can take them as they are made without the result or the pass between the axes ever being held.
// Every row equals the same row of resample_packed. The source must outlive the resampler; all
// memory is taken by the constructor (which may throw std::bad_alloc), so row() cannot fail.
class RowResampler {
public:
    RowResampler(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                 std::uint32_t new_width, std::uint32_t new_height, ResampleFilter filter,
                 SourceExtent extent = {});
    ~RowResampler();
    RowResampler(const RowResampler&) = delete;
    RowResampler& operator=(const RowResampler&) = delete;

    // Writes output row y (new_width x channels bytes) to `out`.
    void row(std::uint32_t y, std::uint8_t* out) noexcept;

    struct Plan;

private:
    std::unique_ptr<Plan> plan_;
};

// Whether the 8-bit passes may use the AVX2 kernels when the processor has them (default true).
// Both kernel sets give the same bytes; tests switch this off to compare them.
void allow_avx2_resampling(bool allowed) noexcept;

}  // namespace quillory::engine

// The raw EXIF block that a PNG, WebP, TIFF or HEIF file holds, for the raw walk behind the EXIF reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// A block found in the file's bytes (TIFF header onward, maybe after "Exif\0\0"): a view into the file,
// or a copy where the container hands it out (the HEIF Exif item).
struct ContainerExif {
    std::span<const std::uint8_t> view;  // into the file
    std::optional<Bytes> copy;           // the container's own copy, when it gave one

    std::span<const std::uint8_t> block() const { return copy ? std::span<const std::uint8_t>(*copy) : view; }
};

// The PNG eXIf chunk, the WebP EXIF chunk, a classic TIFF file itself (its IFD 0 and Exif IFD), or the
// primary image's Exif item of a HEIF file; none for any other bytes. `file` must outlive the answer.
std::optional<ContainerExif> container_exif(std::span<const std::uint8_t> file);

}  // namespace quillory::engine

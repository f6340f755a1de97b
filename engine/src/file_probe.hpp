// Reading input files for intake: classify from the first bytes, read the rest only when it is needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "file_descriptor.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::engine {

struct ProbedFile {
    MediaKind kind = MediaKind::Other;
    Bytes bytes;  // the whole content for photo kinds and ZIP archives; empty otherwise
};

// None when the file cannot be read, or cannot be held in memory. A photo is judged by its header before
// it is read whole: one of more than `max_photo_bytes`, or whose header names more pixels than any
// decode may hold, is not read past its first bytes and gives none as well.
std::optional<ProbedFile> probe_file(RegularFile file, std::uint64_t max_photo_bytes);

}  // namespace quillory::engine

// Reading input files for intake: classify from the first bytes, read the rest only when it is needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

struct ProbedFile {
    MediaKind kind = MediaKind::Other;
    Bytes bytes;  // the whole content for photo kinds and ZIP archives; empty otherwise
};

// None when the file cannot be opened or read, is not a regular file, or cannot be held in memory.
std::optional<ProbedFile> probe_file(const std::filesystem::path& path);

}  // namespace quillory::engine

// Member names of a ZIP archive exactly as stored in its central directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillory::engine {

// The stored name bytes of every central-directory entry, in directory order; empty when the directory
// cannot be found or walked within the bytes. The ZIP reader hands names with each NUL turned into a
// space, even when asked for the raw bytes, so this is the only way to see a NUL in a name. Callers
// trust an entry only where it agrees with the reader's own name.
std::vector<std::string> stored_member_names(std::span<const std::uint8_t> archive);

// The reader's rendering of a stored name: every NUL a space.
std::string as_reader_names_it(std::string stored);

}  // namespace quillory::engine

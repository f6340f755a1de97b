// Central-directory entries of a ZIP archive exactly as stored, read without the ZIP reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::engine {

struct StoredEntry {
    std::string name;                 // the name bytes as stored
    std::string comment;              // the entry comment bytes as stored
    std::uint16_t flags = 0;          // general purpose bit flags
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;     // ZIP64 values where the 32-bit fields overflowed
    std::uint64_t local_offset = 0;
    std::uint64_t header_at = 0;      // where the entry's central header starts in the archive
};

// Bit 11 of the flags: name and comment are UTF-8.
inline constexpr std::uint16_t kUtf8NameFlag = 1 << 11;

// Every central-directory entry, in directory order; empty when the directory cannot be found or walked
// within the bytes. Callers trust an entry only where it agrees with what the ZIP reader says of it.
std::vector<StoredEntry> stored_entries(std::span<const std::uint8_t> archive);

// The stored name bytes of every entry. The ZIP reader hands names with each NUL turned into a space,
// even when asked for the raw bytes, so this is the only way to see a NUL in a name.
std::vector<std::string> stored_member_names(std::span<const std::uint8_t> archive);

// The reader's rendering of a stored name: every NUL a space.
std::string as_reader_names_it(std::string stored);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace quillory::engine

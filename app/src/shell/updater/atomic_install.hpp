// Replaces a program file in one step: the new bytes go to a file next to it, are synced, take the old
// file's mode and are renamed over it. On any failure the old file is untouched and no file is left over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillory::shell::updater {

// `target` must be an existing regular file (a symbolic link is followed; the file it names is replaced).
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace quillory::shell::updater

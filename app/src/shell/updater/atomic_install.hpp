// Replaces a program file in one step: the new bytes go to a file next to it, are synced, take the old
// file's mode and are renamed over it. On any failure the old file is untouched and no file is left over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillory::shell::updater {

// Temporary files of installs that were killed before their rename ("." + name + ".update-XXXXXX")
// are removed first: only files of that exact form, ours, no longer written (an install holds a lock
// on its file while it works) and older than `stale_after`.
// `target` must be an existing regular file (a symbolic link is followed; the file it names is replaced).
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes);

inline constexpr std::chrono::minutes stale_after{10};

// Removes the stale temporary files of earlier installs of `real` (a resolved path), as above;
// returns how many went.
std::size_t remove_stale_install_files(const std::filesystem::path& real,
                                       std::chrono::seconds older_than = stale_after);

}  // namespace quillory::shell::updater

// Member names of ZIP archives made safe to extract, split the way Windows splits paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::engine {

// The kept components joined with "/", or none when the name could leave the archive folder
// (a NUL character, or ".." above the top). May be empty.
std::optional<std::string> safe_member_name(std::string_view name);

// The file stem as the archive folder uses it: the name without its last extension, a leading-dot
// name kept whole, empty for a path without a file name.
std::string archive_stem(const std::filesystem::path& archive);

// The name of an archive's folder inside the extraction root, always one new component below it: the
// stem, or kFallbackArchiveFolder when the stem is empty or would not survive as a safe name (".",
// "..", a bare drive), so that no archive can extract into the root itself or above it.
inline constexpr std::string_view kFallbackArchiveFolder = "archive";
std::string archive_folder_name(const std::filesystem::path& archive);

}  // namespace quillory::engine

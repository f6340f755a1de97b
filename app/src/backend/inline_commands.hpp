// The commands answered at once on the caller's thread: the output folder in the file manager,
// files on the clipboard, and the start-up paths.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace quillory::backend {

// Null on success (as JSON text), or the failure text.
using Answer = std::expected<std::string, std::string>;

// `select` is joined onto `dir` (an absolute `select` stands alone) and handed to the file manager
// as the entry to select. Whether either exists is not checked: the file manager reports that itself.
Answer open_folder(shell::FileManager& files, const std::string& dir, const std::optional<std::string>& select);

// "nothing to copy" for an empty list, without touching the clipboard.
Answer copy_files_to_clipboard(shell::Clipboard& clipboard, const std::vector<std::string>& paths);

}  // namespace quillory::backend

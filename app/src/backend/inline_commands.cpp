/*
 * Checks paths for NUL before handing them to the shell's file manager or clipboard. Each outcome
 * becomes an Answer: the JSON text null on success, or the error text from the check or the shell.
 */
#include "backend/inline_commands.hpp"

#include <filesystem>

namespace quillory::backend {

namespace {

// The platform takes paths as C strings and would name another file, cut at the NUL.
constexpr const char* kNulInPath = "a path contains a NUL character";
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

Answer open_folder(shell::FileManager& files, const std::string& dir, const std::optional<std::string>& select) {
    // Both paths are checked before the shell is called, so a NUL in `select` fails the call even
    // when `dir` is fine.
    if (holds_nul(dir) || (select && holds_nul(*select))) return std::unexpected(std::string(kNulInPath));
    std::expected<void, std::string> started;
    if (select) {
        const std::string joined = (std::filesystem::path(dir) / *select).string();
        // `joined` lives until the end of this block, so the address passed to reveal stays valid
        // for the whole call.
        started = files.reveal(dir, &joined);
    } else {
        started = files.reveal(dir, nullptr);
    }
    if (!started) return std::unexpected(std::move(started.error()));
    return "null";
}

Answer copy_files_to_clipboard(shell::Clipboard& clipboard, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::unexpected(std::string("nothing to copy"));
    // Every path is checked before the clipboard is touched, so one bad path copies none of them.
    for (const auto& p : paths)
        if (holds_nul(p)) return std::unexpected(std::string(kNulInPath));
    auto copied = clipboard.copy_file_list(paths);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return "null";
}

}  // namespace quillory::backend

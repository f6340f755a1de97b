#include "backend/inline_commands.hpp"

#include <filesystem>

namespace quillory::backend {

Answer open_folder(shell::FileManager& files, const std::string& dir, const std::optional<std::string>& select) {
    std::expected<void, std::string> started;
    if (select) {
        const std::string joined = (std::filesystem::path(dir) / *select).string();
        started = files.reveal(dir, &joined);
    } else {
        started = files.reveal(dir, nullptr);
    }
    if (!started) return std::unexpected(std::move(started.error()));
    return "null";
}

Answer copy_files_to_clipboard(shell::Clipboard& clipboard, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::unexpected(std::string("nothing to copy"));
    auto copied = clipboard.copy_file_list(paths);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return "null";
}

}  // namespace quillory::backend

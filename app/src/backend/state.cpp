#include "backend/state.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quillory::backend {

void AppState::remember(std::uint64_t id, std::filesystem::path path) {
    std::lock_guard lock(photo_paths_mutex);
    photo_paths.insert_or_assign(id, std::move(path));
}

std::optional<std::filesystem::path> AppState::path_of(std::uint64_t id) {
    std::lock_guard lock(photo_paths_mutex);
    auto it = photo_paths.find(id);
    if (it == photo_paths.end()) return std::nullopt;
    return it->second;
}

void AppState::forget_all() {
    std::lock_guard lock(photo_paths_mutex);
    photo_paths.clear();
}

std::filesystem::path session_folder_path(const std::filesystem::path& temp_dir,
                                          std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // A clock before 1970 names the folder session-0.
    const std::uint64_t ms =
        since_epoch.count() < 0
            ? 0
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    return temp_dir / "vantrell" / ("session-" + std::to_string(ms));
}

std::filesystem::path temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') return "/tmp";
    return tmp;
}

std::filesystem::path session_folder_path() {
    return session_folder_path(temp_folder(), std::chrono::system_clock::now());
}

std::filesystem::path create_session_folder() {
    auto dir = session_folder_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure leaves the path pointing nowhere; start-up goes on
    return dir;
}

}  // namespace quillory::backend

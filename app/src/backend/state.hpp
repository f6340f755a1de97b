// The back end's state for one run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quillory::backend {

struct AppState {
    explicit AppState(std::filesystem::path session) : session_dir(std::move(session)) {}

    const std::filesystem::path session_dir;

    // Held only for single map operations, never during decoding, encoding or file work.
    std::mutex photo_paths_mutex;
    std::unordered_map<std::uint64_t, std::filesystem::path> photo_paths;

    std::atomic<std::uint64_t> next_photo_id{1};

    std::uint64_t take_id() { return next_photo_id.fetch_add(1); }
    void remember(std::uint64_t id, std::filesystem::path path);
    std::optional<std::filesystem::path> path_of(std::uint64_t id);
    void forget_all();
};

// The session folder path: <temporary folder>/vantrell/session-<unix ms>. The temporary folder is
// TMPDIR, or /tmp when unset or empty.
std::filesystem::path session_folder_path();

// The same path for a given temporary folder and wall-clock time; times before 1970 give session-0.
std::filesystem::path session_folder_path(const std::filesystem::path& temp_dir,
                                          std::chrono::system_clock::time_point now);

// TMPDIR, or /tmp when unset or empty.
std::filesystem::path temp_folder();

// Builds the session folder path and creates the folder; a failure to create is ignored.
std::filesystem::path create_session_folder();

}  // namespace quillory::backend

// The back end's state for one run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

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

// <base>/vantrell/session-<unix ms>: the start of every session folder's name; times before 1970
// give session-0.
std::filesystem::path session_folder_path(const std::filesystem::path& base,
                                          std::chrono::system_clock::time_point now);

// Where session folders may go, in order of preference: $XDG_RUNTIME_DIR, then the user's cache
// folder ($XDG_CACHE_HOME, or ~/.cache, made 0700 when missing). Never the shared temporary folder:
// anyone may make the app's folder there first, then read, hide or swap what is extracted into it.
std::vector<std::filesystem::path> session_bases();

// `base`/vantrell when it is private to the user: `base` ours and writable by no one else, and
// vantrell made 0700 or, when it exists, a real folder of ours (tightened to 0700). None otherwise.
std::optional<std::filesystem::path> private_app_folder(const std::filesystem::path& base);

// Used instead of a base when none is private: nothing can be made below it.
inline const std::filesystem::path kNoSessionBase = "/dev/null";

// Makes a new session folder <base>/vantrell/session-<unix ms>-XXXXXX (mkdtemp, 0700) under the
// first private base, and returns its path. A failure to make it is ignored: the path is returned
// all the same. With no private base at all the path lies below kNoSessionBase.
std::filesystem::path create_session_folder(std::chrono::system_clock::time_point now);
std::filesystem::path create_session_folder();

}  // namespace quillory::backend

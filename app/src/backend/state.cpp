#include "backend/state.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace quillory::backend {

namespace fs = std::filesystem;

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

std::filesystem::path session_folder_path(const std::filesystem::path& base,
                                          std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // A clock before 1970 names the folder session-0.
    const std::uint64_t ms =
        since_epoch.count() < 0
            ? 0
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    return base / "vantrell" / ("session-" + std::to_string(ms));
}

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

// A folder nobody but us can put anything into: ours, a real folder (not a link), and writable by
// neither group nor others.
bool closed_to_others(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's cache folder, made 0700 with its missing parents when absent.
std::optional<fs::path> cache_folder() {
    std::optional<fs::path> cache = absolute_env("XDG_CACHE_HOME");
    if (!cache) {
        std::optional<fs::path> home = absolute_env("HOME");
        if (!home) {
            if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
                home = fs::path(pw->pw_dir);
        }
        if (!home) return std::nullopt;
        cache = *home / ".cache";
    }
    fs::path at;
    for (const auto& part : *cache) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    }
    return cache;
}

}  // namespace

std::vector<std::filesystem::path> session_bases() {
    std::vector<fs::path> bases;
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) bases.push_back(*runtime);
    if (auto cache = cache_folder()) bases.push_back(*cache);
    return bases;
}

std::optional<std::filesystem::path> private_app_folder(const std::filesystem::path& base) {
    struct stat st{};
    if (::stat(base.c_str(), &st) != 0 || !closed_to_others(st)) return std::nullopt;
    const fs::path app = session_folder_path(base, {}).parent_path();
    if (::mkdir(app.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Checked and tightened through one descriptor, so a link or a folder swapped in between is
    // never the one approved.
    const int fd = ::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return app;
}

std::filesystem::path create_session_folder(std::chrono::system_clock::time_point now) {
    for (const auto& base : session_bases()) {
        if (!private_app_folder(base)) continue;
        // A new folder, made 0700; a failure leaves the path pointing nowhere, inside our own folder.
        std::string name = session_folder_path(base, now).string() + "-XXXXXX";
        (void)::mkdtemp(name.data());
        return name;
    }
    // No private place at all: a path below a file, which neither this run nor anyone else can
    // make, so photos from archives are skipped rather than extracted where others may reach them.
    return session_folder_path(kNoSessionBase, now);
}

std::filesystem::path create_session_folder() { return create_session_folder(std::chrono::system_clock::now()); }

}  // namespace quillory::backend

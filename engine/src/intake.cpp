// Turns dropped paths into photo candidates: folders walked, ZIPs extracted, duplicates dropped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

#include "file_probe.hpp"
#include "intake_walk.hpp"

namespace quillory::engine {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Deeper folders are passed over: no photo tree goes so deep, and each level holds one open folder.
constexpr int kMaxFolderDepth = 256;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Opens entry `name` of the open folder dir_fd (AT_FDCWD: a path) as a folder, or none when it is not one.
// The entry is judged without following it, then opened so that it cannot have been swapped meanwhile: a
// real folder is opened with O_NOFOLLOW, a link to a folder only if it still leads to the folder it led
// to when judged. Links to folders are walked like folders.
Dir open_folder(int dir_fd, const char* name, const std::filesystem::path& path, bool& is_folder,
                FolderId& id, const WalkHooks& hooks) {
    is_folder = false;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (S_ISDIR(st.st_mode)) {
        flags |= O_NOFOLLOW;
    } else if (!S_ISLNK(st.st_mode) || ::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
        return nullptr;
    }
    is_folder = true;
    if (hooks.before_opening_folder) hooks.before_opening_folder(path);
    const int fd = ::openat(dir_fd, name, flags);
    if (fd < 0) return nullptr;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        ::close(fd);
        return nullptr;
    }
    Dir dir(::fdopendir(fd));
    if (!dir) ::close(fd);
    id = {st.st_dev, st.st_ino};
    return dir;
}

// Takes a folder's entries in listing order: files where they are met, folders depth first, each folder
// once and no deeper than kMaxFolderDepth.
template <typename OnFile>
void walk_folder(Dir dir, const std::filesystem::path& path, std::set<FolderId>& visited, int depth,
                 const WalkHooks& hooks, const OnFile& on_file) {
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path entry_path = path / name;
        bool is_folder = false;
        FolderId id;
        Dir sub = open_folder(fd, entry->d_name, entry_path, is_folder, id, hooks);
        if (!is_folder) {
            on_file(fd, entry->d_name, entry_path);
        } else if (sub && depth < kMaxFolderDepth && visited.insert(id).second) {
            walk_folder(std::move(sub), entry_path, visited, depth + 1, hooks, on_file);
        }
    }
}

class Intake {
public:
    Intake(const std::filesystem::path& extract_root, const ExtractLimits& limits, const WalkHooks& hooks)
        : root_(extract_root), hooks_(hooks) {
        session_.limits = limits;
    }

    // One input path: a folder is walked, anything else is taken as a file.
    void take_input(const std::filesystem::path& p) {
        // The system would read such a path only up to the NUL, which names another file.
        if (p.native().find('\0') != std::string::npos) {
            ++result_.other_skipped;
            return;
        }
        bool is_folder = false;
        FolderId id;
        Dir dir = open_folder(AT_FDCWD, p.c_str(), p, is_folder, id, hooks_);
        if (!is_folder) return take_file(AT_FDCWD, p.c_str(), p);
        if (!dir) return;  // a folder that cannot be listed adds nothing and counts nowhere
        // Each input is walked in full, so a folder dropped twice counts its photos again, as duplicates;
        // within one walk a folder met again (through a link) is passed over, so the walk ends.
        std::set<FolderId> visited{id};
        walk(std::move(dir), p, visited, 1);
    }

    CollectedMedia take_result() { return std::move(result_); }

private:
    void walk(Dir dir, const std::filesystem::path& path, std::set<FolderId>& visited, int depth) {
        walk_folder(std::move(dir), path, visited, depth, hooks_,
                    [this](int fd, const char* name, const std::filesystem::path& p) { take_file(fd, name, p); });
    }

    void take_file(int dir_fd, const char* name, const std::filesystem::path& path) {
        auto opened = open_regular_file_at(dir_fd, name, path);
        std::optional<ProbedFile> file;
        if (opened) file = probe_file(std::move(*opened), session_.limits.file_bytes);
        if (!file) {
            ++result_.other_skipped;
            return;
        }
        switch (file->kind) {
            case MediaKind::Zip:
                ingest_zip(path, file->bytes, root_, seen_hashes_, result_, session_);
                break;
            case MediaKind::Video:
                ++result_.videos_skipped;
                break;
            case MediaKind::Other:
                ++result_.other_skipped;
                break;
            default: {
                const std::uint64_t hash = content_hash(file->bytes);
                if (!seen_hashes_.insert(hash).second) {
                    ++result_.duplicates_skipped;
                } else {
                    result_.candidates.push_back({path, display_name_of(path),
                                                  static_cast<std::uint64_t>(file->bytes.size()), hash, file->kind});
                }
            }
        }
    }

    const std::filesystem::path& root_;
    const WalkHooks& hooks_;
    CollectedMedia result_;
    std::unordered_set<std::uint64_t> seen_hashes_;
    ExtractSession session_;
};


}  // namespace

void walk_dir(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out) {
    if (dir.native().find('\0') != std::string::npos) return;
    bool is_folder = false;
    FolderId id;
    Dir d = open_folder(AT_FDCWD, dir.c_str(), dir, is_folder, id, {});
    if (!d) return;
    std::set<FolderId> visited{id};
    walk_folder(std::move(d), dir, visited, 1, {},
                [&out](int, const char*, const std::filesystem::path& p) { out.push_back(p); });
}

CollectedMedia collect_media_with(const std::vector<std::filesystem::path>& paths,
                                  const std::filesystem::path& extract_root, const ExtractLimits& limits,
                                  const WalkHooks& hooks) {
    Intake intake(extract_root, limits, hooks);
    for (const auto& p : paths) intake.take_input(p);
    return intake.take_result();
}

CollectedMedia collect_media(const std::vector<std::filesystem::path>& paths,
                             const std::filesystem::path& extract_root, const ExtractLimits& limits) {
    return collect_media_with(paths, extract_root, limits, {});
}

}  // namespace quillory::engine

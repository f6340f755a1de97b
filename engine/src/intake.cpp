// Turns dropped paths into photo candidates: folders walked, ZIPs extracted, duplicates dropped.
#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "file_probe.hpp"
#include "quillory/engine/intake.hpp"

namespace quillory::engine {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Follows links; false when the metadata cannot be read or it is not a folder.
bool folder_id(const std::filesystem::path& p, FolderId& id) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// A folder met a second time (through a link back up the tree, or twice in one drop) is passed over,
// so the walk always ends.
void walk(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out, std::set<FolderId>& visited) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path entry = dir / it->path().filename();
        FolderId id;
        if (folder_id(entry, id)) {
            if (visited.insert(id).second) walk(entry, out, visited);
        } else {
            out.push_back(entry);
        }
    }
}

}  // namespace

void walk_dir(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out) {
    std::set<FolderId> visited;
    FolderId id;
    if (folder_id(dir, id)) visited.insert(id);
    walk(dir, out, visited);
}

CollectedMedia collect_media(const std::vector<std::filesystem::path>& paths,
                             const std::filesystem::path& extract_root, const ExtractLimits& limits) {
    CollectedMedia result;
    std::unordered_set<std::uint64_t> seen_hashes;
    ExtractSession session{.limits = limits};

    std::vector<std::filesystem::path> files;
    std::set<FolderId> visited;
    for (const auto& p : paths) {
        // The system would read such a path only up to the NUL, which names another file.
        if (p.native().find('\0') != std::string::npos) {
            ++result.other_skipped;
            continue;
        }
        FolderId id;
        if (folder_id(p, id)) {
            if (visited.insert(id).second) walk(p, files, visited);
        } else {
            files.push_back(p);
        }
    }

    for (const auto& path : files) {
        std::optional<ProbedFile> file = probe_file(path);
        if (!file) {
            ++result.other_skipped;
            continue;
        }
        switch (file->kind) {
            case MediaKind::Zip:
                ingest_zip(path, file->bytes, extract_root, seen_hashes, result, session);
                break;
            case MediaKind::Video:
                ++result.videos_skipped;
                break;
            case MediaKind::Other:
                ++result.other_skipped;
                break;
            default: {
                const std::uint64_t hash = content_hash(file->bytes);
                if (!seen_hashes.insert(hash).second) {
                    ++result.duplicates_skipped;
                } else {
                    result.candidates.push_back(
                        {path, display_name_of(path), static_cast<std::uint64_t>(file->bytes.size()), hash, file->kind});
                }
            }
        }
    }
    return result;
}

}  // namespace quillory::engine

// Media intake: classify dropped paths, walk folders, extract ZIP members, drop duplicates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

struct MediaCandidate {
    std::filesystem::path path;
    std::string display_name;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    MediaKind kind = MediaKind::Other;
};

struct CollectedMedia {
    std::vector<MediaCandidate> candidates;
    std::vector<std::string> zip_errors;
    std::uint64_t duplicates_skipped = 0;
    std::uint64_t videos_skipped = 0;
    std::uint64_t other_skipped = 0;
};

// Bounds on what one collect_media call reads and extracts. A member or file that would pass any of them
// is not written and counts in other_skipped.
inline constexpr std::uint64_t kMaxMemberBytes = 1ull << 30;          // one member's content, in memory
inline constexpr std::uint64_t kMaxExtractedPerIngest = 4ull << 30;   // all members written by one call
inline constexpr std::uint64_t kKeepFreeOnExtractDisk = 1ull << 30;   // left free where they are written
// All member content inflated by one call, written or not: twice what may be written, so that an
// archive given twice still has its second copy counted as duplicates.
inline constexpr std::uint64_t kMaxInflatedPerIngest = 2 * kMaxExtractedPerIngest;
inline constexpr std::uint64_t kMaxPhotoFileBytes = 1ull << 30;       // a loose photo file, read whole
// Bytes free on the file system where a folder lies, none when unknown.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
struct ExtractLimits {
    std::uint64_t member_bytes = kMaxMemberBytes;
    std::uint64_t total_bytes = kMaxExtractedPerIngest;
    std::uint64_t keep_free_bytes = kKeepFreeOnExtractDisk;
    std::uint64_t inflated_bytes = kMaxInflatedPerIngest;
    std::uint64_t file_bytes = kMaxPhotoFileBytes;
    FreeSpaceQuery free_space{};  // empty: the file system is asked
};

// What the archives of one collect_media call share besides the seen hashes.
struct ExtractSession {
    ExtractLimits limits;
    std::uint64_t extracted_bytes = 0;
    std::uint64_t inflated_bytes = 0;
    // Per wanted target path, the next "name (n).ext" number to try, so a name met again costs one probe.
    std::unordered_map<std::string, std::uint64_t> next_name_number{};
};

// Never fails: every problem becomes a skip count or a zip_errors entry.
CollectedMedia collect_media(const std::vector<std::filesystem::path>& paths,
                             const std::filesystem::path& extract_root, const ExtractLimits& limits = {});

// Appends every non-folder entry below `dir`, depth first, in listing order.
void walk_dir(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// Looks at the first 12 bytes only.
MediaKind sniff_kind(std::span<const std::uint8_t> bytes);

// SipHash-1-3, zero key, over the 64-bit little-endian length followed by the content.
std::uint64_t content_hash(std::span<const std::uint8_t> bytes);

// Extracts the new photo members of an archive held in memory into a folder named after the archive,
// always one level inside extract_root.
void ingest_zip(const std::filesystem::path& archive_path, std::span<const std::uint8_t> bytes,
                const std::filesystem::path& extract_root, std::unordered_set<std::uint64_t>& seen_hashes,
                CollectedMedia& result, ExtractSession& session);

// A path component as UTF-8 text, invalid byte sequences replaced by U+FFFD.
std::string display_text(const std::filesystem::path& p);

// The last component of `p` as display text, or the whole path when it has none.
std::string display_name_of(const std::filesystem::path& p);

}  // namespace quillory::engine

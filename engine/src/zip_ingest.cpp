// Extracts the new photo members of a ZIP archive held in memory into the session folder.
#include <sys/statvfs.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "free_names.hpp"
#include "quillory/engine/intake.hpp"
#include "zip_names.hpp"
#include "zip_raw_names.hpp"

namespace quillory::engine {
namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ZipErrorGuard {
    zip_error_t error;
    ZipErrorGuard() { zip_error_init(&error); }
    ~ZipErrorGuard() { zip_error_fini(&error); }
};

std::string open_error_text(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    const std::string reason = zip_error_strerror(error);
    switch (code) {
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
        case ZIP_ER_OPEN:
        case ZIP_ER_MEMORY:
            return "i/o error: " + reason;
        case ZIP_ER_MULTIDISK:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_OPNOTSUPP:
            return "unsupported Zip archive: " + reason;
        default:
            return "invalid Zip archive: " + reason;
    }
}

// Reads up to `want` bytes (fewer only at the end of the member); false on a read or CRC error.
bool read_member(zip_file_t* f, std::uint8_t* out, std::uint64_t want, std::uint64_t& got) {
    got = 0;
    while (got < want) {
        const zip_int64_t n = zip_fread(f, out + got, want - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Bytes that may still be written where `dir` lies before only keep_free would be left; none when
// nothing is known (no ancestor of `dir` can be asked).
std::optional<std::uint64_t> writable_bytes(std::filesystem::path dir, std::uint64_t keep_free) {
    std::error_code ec;
    if (const auto absolute = std::filesystem::absolute(dir, ec); !ec) dir = absolute;  // so "." is asked last
    for (;;) {
        struct statvfs fs {};
        if (::statvfs(dir.c_str(), &fs) == 0) {
            const unsigned __int128 avail = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
            return avail > keep_free ? static_cast<std::uint64_t>(std::min<unsigned __int128>(avail - keep_free, UINT64_MAX)) : 0;
        }
        if (!dir.has_relative_path()) return std::nullopt;
        dir = dir.parent_path();
    }
}

// How much the next member may hold: the member cap, what is left of the call's total, and the disk's room.
std::uint64_t member_allowance(const ExtractSession& session, const std::filesystem::path& folder) {
    const ExtractLimits& lim = session.limits;
    std::uint64_t allow = lim.member_bytes;
    allow = std::min(allow, lim.total_bytes > session.extracted_bytes ? lim.total_bytes - session.extracted_bytes : 0);
    if (const auto room = writable_bytes(folder, lim.keep_free_bytes)) allow = std::min(allow, *room);
    return allow;
}

enum class MemberRead { Ok, TooLarge, Failed };

// Reads the rest of a member after its first `head` bytes into a buffer that never grows past `limit`,
// whatever the archive declares: a member that has more than `limit` bytes is TooLarge.
MemberRead read_bounded(zip_file_t* f, std::span<const std::uint8_t> head, std::uint64_t declared,
                        std::uint64_t limit, Bytes& content) {
    if (head.size() > limit || declared > limit) return MemberRead::TooLarge;
    constexpr std::uint64_t kFirstStep = 1 << 16;
    // Capacity is set by reserve only, so the vector's own growth rule never overshoots the limit.
    content.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(declared, head.size())));
    content.assign(head.begin(), head.end());
    for (;;) {
        if (content.size() == content.capacity()) {
            // Full: a member of just the reserved size ends here, and is not copied into a larger block.
            std::uint8_t probe;
            std::uint64_t n = 0;
            if (!read_member(f, &probe, 1, n)) return MemberRead::Failed;
            if (n == 0) return MemberRead::Ok;
            if (content.size() == limit) return MemberRead::TooLarge;
            const std::uint64_t grown = std::max<std::uint64_t>(content.capacity() * 2, kFirstStep);
            content.reserve(static_cast<std::size_t>(std::min(grown, limit)));
            content.push_back(probe);
        }
        // Filled a step at a time: a declared size is only reserved, never touched unless read.
        const std::size_t have = content.size();
        const std::size_t step = std::min<std::size_t>(content.capacity() - have, std::max<std::size_t>(have, kFirstStep));
        content.resize(have + step);
        std::uint64_t n = 0;
        const bool ok = read_member(f, content.data() + have, step, n);
        content.resize(have + static_cast<std::size_t>(n));
        if (!ok) return MemberRead::Failed;
        if (n < step) return MemberRead::Ok;  // the member ended first
    }
}

// The name to judge a member's safety by: the reader's, unless the stored bytes behind it hold a NUL,
// which the reader shows as a space.
bool name_holds_nul(const std::vector<std::string>& stored, zip_t* archive, zip_uint64_t index) {
    if (index >= stored.size() || stored[index].find('\0') == std::string::npos) return false;
    const char* as_read = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    return as_read && as_reader_names_it(stored[index]) == as_read;
}

}  // namespace

void ingest_zip(const std::filesystem::path& archive_path, std::span<const std::uint8_t> bytes,
                const std::filesystem::path& extract_root, std::unordered_set<std::uint64_t>& seen_hashes,
                CollectedMedia& result, ExtractSession& session) {
    ZipErrorGuard err;
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.error);
    if (!src) {
        result.zip_errors.push_back(display_text(archive_path) + ": " + open_error_text(&err.error));
        return;
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &err.error));
    if (!archive) {
        zip_source_free(src);
        result.zip_errors.push_back(display_text(archive_path) + ": " + open_error_text(&err.error));
        return;
    }

    const std::filesystem::path folder = extract_root / display_text(archive_folder_name(archive_path));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    const std::vector<std::string> stored_names =
        count > 0 ? stored_member_names(bytes) : std::vector<std::string>{};

    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0) continue;
        // Only stored and deflated members without encryption are read.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) continue;
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            continue;
        std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive.get(), index, 0));
        if (!member) continue;
        const char* reader_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        const std::string name = reader_name ? reader_name : "";
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;

        // Classify from the first bytes; only photos are inflated whole.
        std::uint8_t head[12];
        std::uint64_t got = 0;
        if (!read_member(member.get(), head, sizeof head, got)) {
            ++result.other_skipped;
            continue;
        }
        const MediaKind kind = sniff_kind({head, static_cast<std::size_t>(got)});
        if (kind == MediaKind::Video) {
            ++result.videos_skipped;
            continue;
        }
        if (!is_photo_kind(kind)) {
            ++result.other_skipped;
            continue;
        }

        Bytes content;
        try {
            const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            const std::uint64_t allowance = member_allowance(session, folder);
            if (read_bounded(member.get(), {head, static_cast<std::size_t>(got)}, declared, allowance, content) !=
                MemberRead::Ok) {
                ++result.other_skipped;
                continue;
            }
        } catch (const std::bad_alloc&) {
            ++result.other_skipped;
            continue;
        } catch (const std::length_error&) {
            ++result.other_skipped;
            continue;
        }
        member.reset();

        const std::uint64_t hash = content_hash(content);
        if (!seen_hashes.insert(hash).second) {
            ++result.duplicates_skipped;
            continue;
        }

        const std::optional<std::string> safe =
            name_holds_nul(stored_names, archive.get(), index) ? std::nullopt : safe_member_name(name);
        const std::string relative = safe ? *safe : "member_" + std::to_string(i);
        if (relative.empty()) {  // the archive folder itself cannot be written as a file
            ++result.other_skipped;
            continue;
        }
        const std::filesystem::path target = folder / relative;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        const std::optional<std::filesystem::path> written = write_new_file(target, content, session.next_name_number);
        if (!written) {
            ++result.other_skipped;
            continue;
        }
        session.extracted_bytes += content.size();
        result.candidates.push_back(
            {*written, display_name_of(*written), static_cast<std::uint64_t>(content.size()), hash, kind});
    }
}

}  // namespace quillory::engine

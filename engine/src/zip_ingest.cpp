// Extracts the new photo members of a ZIP archive held in memory into the session folder.
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disk_room.hpp"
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

// A member being read, every byte that it yields counted against the call's inflated bytes.
struct MemberReader {
    zip_file_t* file;
    std::uint64_t& inflated;

    // Reads up to `want` bytes (fewer only at the end of the member); false on a read or CRC error.
    bool read(std::uint8_t* out, std::uint64_t want, std::uint64_t& got) {
        got = 0;
        while (got < want) {
            const zip_int64_t n = zip_fread(file, out + got, want - got);
            if (n < 0) return false;
            if (n == 0) break;
            got += static_cast<std::uint64_t>(n);
            inflated += static_cast<std::uint64_t>(n);
        }
        return true;
    }
};

std::uint64_t left_of(std::uint64_t cap, std::uint64_t used) { return cap > used ? cap - used : 0; }

// How much the next member may hold: the member cap, what is left of the call's written and inflated
// totals, and for a member that says it is larger than one write step, the room on disk that no ingest
// of the process has promised yet (a smaller one costs little to read and is refused at its reservation).
std::uint64_t member_allowance(const ExtractSession& session, std::uint64_t inflated_before, std::uint64_t declared,
                               const std::filesystem::path& folder) {
    const ExtractLimits& lim = session.limits;
    std::uint64_t allow = std::min(lim.member_bytes, left_of(lim.total_bytes, session.extracted_bytes));
    allow = std::min(allow, left_of(lim.inflated_bytes, inflated_before));
    if (declared > kWriteStep)
        if (const auto room = unreserved_room(folder, lim)) allow = std::min(allow, *room);
    return allow;
}

// A read-only view of the archive bytes for the ZIP reader with a few bytes changed on the way, so that
// nothing is copied.
struct PatchedBytes {
    std::span<const std::uint8_t> bytes;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> patches;  // position, byte; sorted by position
    std::uint64_t pos = 0;
    zip_error_t error;
    explicit PatchedBytes(std::span<const std::uint8_t> b) : bytes(b) { zip_error_init(&error); }
    ~PatchedBytes() { zip_error_fini(&error); }
    PatchedBytes(const PatchedBytes&) = delete;
    PatchedBytes& operator=(const PatchedBytes&) = delete;
};

zip_int64_t read_patched(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& p = *static_cast<PatchedBytes*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            p.pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t n = std::min<std::uint64_t>(len, p.bytes.size() - p.pos);
            auto* out = static_cast<std::uint8_t*>(data);
            std::copy_n(p.bytes.data() + p.pos, n, out);
            auto it = std::lower_bound(p.patches.begin(), p.patches.end(), std::pair<std::uint64_t, std::uint8_t>{p.pos, 0});
            for (; it != p.patches.end() && it->first < p.pos + n; ++it) out[it->first - p.pos] = it->second;
            p.pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &p.error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = st->comp_size = p.bytes.size();
            st->comp_method = ZIP_CM_STORE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&p.error, data, len);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(p.pos, p.bytes.size(), data, len, &p.error);
            if (to < 0) return -1;
            p.pos = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(p.pos);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&p.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

enum class MemberRead { Ok, TooLarge, Failed };

// Reads the rest of a member after its first `head` bytes into a buffer that never grows past `limit`,
// whatever the archive declares: a member that has more than `limit` bytes is TooLarge.
MemberRead read_bounded(MemberReader& f, std::span<const std::uint8_t> head, std::uint64_t declared,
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
            if (!f.read(&probe, 1, n)) return MemberRead::Failed;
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
        const bool ok = f.read(content.data() + have, step, n);
        content.resize(have + static_cast<std::size_t>(n));
        if (!ok) return MemberRead::Failed;
        if (n < step) return MemberRead::Ok;  // the member ended first
    }
}

// What an entry came to, so that another entry of the same member counts the same without being read:
// a photo whose hash was met (written, a duplicate, or not writable), a video, or anything else.
enum class Outcome { Photo, Video, Other };

void count_again(Outcome o, CollectedMedia& result) {
    switch (o) {
        case Outcome::Photo: ++result.duplicates_skipped; break;
        case Outcome::Video: ++result.videos_skipped; break;
        case Outcome::Other: ++result.other_skipped; break;
    }
}

// Whether the directory as walked here describes entry `index` as the reader sees it.
bool agrees(const std::vector<StoredEntry>& stored, zip_int64_t count, zip_t* archive, zip_uint64_t index,
            const zip_stat_t& st) {
    if (stored.size() != static_cast<std::uint64_t>(count)) return false;
    const StoredEntry& e = stored[index];
    const char* as_read = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!as_read || as_reader_names_it(e.name) != as_read) return false;
    if ((st.valid & ZIP_STAT_CRC) && st.crc != e.crc) return false;
    return !(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size == e.compressed;
}

}  // namespace

void ingest_zip(const std::filesystem::path& archive_path, std::span<const std::uint8_t> bytes,
                const std::filesystem::path& extract_root, std::unordered_set<std::uint64_t>& seen_hashes,
                CollectedMedia& result, ExtractSession& session) {
    const std::vector<StoredEntry> stored = stored_entries(bytes);
    // The reader refuses a whole archive for one entry flagged UTF-8 whose name or comment is not, so it
    // is shown such entries without the flag; their names are then decoded here.
    PatchedBytes patched(bytes);
    std::vector<bool> not_utf8(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const StoredEntry& e = stored[i];
        if (!(e.flags & kUtf8NameFlag) || (is_utf8(e.name) && is_utf8(e.comment))) continue;
        const std::uint64_t high_byte = e.header_at + 9;
        patched.patches.emplace_back(high_byte, static_cast<std::uint8_t>(bytes[high_byte] & ~(kUtf8NameFlag >> 8)));
        not_utf8[i] = true;
    }
    std::sort(patched.patches.begin(), patched.patches.end());

    ZipErrorGuard err;
    zip_source_t* src = patched.patches.empty() ? zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.error)
                                                : zip_source_function_create(read_patched, &patched, &err.error);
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
    // Entries that share a local header are one member: it is read once, and each further entry of it
    // counts as that member did.
    std::unordered_map<std::uint64_t, Outcome> outcome_at;
    // Entries that do not share a header yet overlap take more compressed bytes together than the
    // archive holds; past that, no byte of it is inflated again.
    std::uint64_t compressed_left = bytes.size();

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
        const bool known = agrees(stored, count, archive.get(), index, st);
        std::string name;
        if (known && not_utf8[index]) {
            name = display_text(std::filesystem::path(stored[index].name));
        } else {
            const char* reader_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
            name = reader_name ? reader_name : "";
        }
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;

        if (known) {
            if (const auto seen = outcome_at.find(stored[index].local_offset); seen != outcome_at.end()) {
                count_again(seen->second, result);
                continue;
            }
        }
        auto count_as = [&](Outcome o, std::uint64_t& counter) {
            if (known) outcome_at.emplace(stored[index].local_offset, o);
            ++counter;
        };
        const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        const std::uint64_t inflated_before = session.inflated_bytes;
        if (compressed > compressed_left || inflated_before >= session.limits.inflated_bytes) {
            count_as(Outcome::Other, result.other_skipped);
            continue;
        }
        compressed_left -= compressed;
        MemberReader reader{member.get(), session.inflated_bytes};

        // Classify from the first bytes; only photos are inflated whole.
        std::uint8_t head[12];
        std::uint64_t got = 0;
        if (!reader.read(head, sizeof head, got)) {
            count_as(Outcome::Other, result.other_skipped);
            continue;
        }
        const MediaKind kind = sniff_kind({head, static_cast<std::size_t>(got)});
        if (kind == MediaKind::Video) {
            count_as(Outcome::Video, result.videos_skipped);
            continue;
        }
        if (!is_photo_kind(kind)) {
            count_as(Outcome::Other, result.other_skipped);
            continue;
        }

        Bytes content;
        try {
            const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            const std::uint64_t allowance = member_allowance(session, inflated_before, declared, folder);
            if (read_bounded(reader, {head, static_cast<std::size_t>(got)}, declared, allowance, content) !=
                MemberRead::Ok) {
                count_as(Outcome::Other, result.other_skipped);
                continue;
            }
        } catch (const std::bad_alloc&) {
            count_as(Outcome::Other, result.other_skipped);
            continue;
        } catch (const std::length_error&) {
            count_as(Outcome::Other, result.other_skipped);
            continue;
        }
        member.reset();

        const std::uint64_t hash = content_hash(content);
        if (!seen_hashes.insert(hash).second) {
            count_as(Outcome::Photo, result.duplicates_skipped);
            continue;
        }
        if (known) outcome_at.emplace(stored[index].local_offset, Outcome::Photo);

        const bool holds_nul = known && stored[index].name.find('\0') != std::string::npos;
        const std::optional<std::string> safe = holds_nul ? std::nullopt : safe_member_name(name);
        const std::string relative = safe ? *safe : "member_" + std::to_string(i);
        if (relative.empty()) {  // the archive folder itself cannot be written as a file
            ++result.other_skipped;
            continue;
        }
        const std::filesystem::path target = folder / relative;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        // The room is promised before the first byte is written and checked again as the writing goes,
        // so neither a parallel ingest nor anyone else can take the bytes kept free meanwhile.
        std::optional<RoomReservation> room = reserve_room(folder, content.size(), session.limits);
        if (!room) {
            ++result.other_skipped;
            continue;
        }
        const std::optional<std::filesystem::path> written = write_new_file(
            target, content, session.next_name_number,
            [&](std::size_t done, std::size_t next) { return room->advance(done, next); });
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

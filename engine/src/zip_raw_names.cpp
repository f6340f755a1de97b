/*
 * Reads a ZIP archive's central directory straight from its bytes, so the stored name and comment
 * bytes are seen as they are. find_directory scans the tail backwards for the last
 * end-of-central-directory record. When that record's fields are full and a ZIP64 locator sits
 * right before it, the offset and count come from the ZIP64 end record instead. stored_entries
 * then walks that many central headers from the offset, widening full fields through apply_zip64,
 * and returns an empty list as soon as a header is out of bounds or lacks its signature. is_utf8
 * and as_reader_names_it are standalone helpers for the names it returns.
 */
#include "zip_raw_names.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace quillory::engine {
namespace {

constexpr std::size_t kEndRecord = 22;         // end of central directory record, without its comment
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kDirectoryEntry = 46;    // central directory header, without name, extra, comment

// A bounds-aware view of the archive bytes. le itself does not check bounds, so each read is
// covered first, by has or by the limits of find_directory's scan.
struct Reader {
    std::span<const std::uint8_t> b;
    // Tested as n <= size - at after at <= size, so at + n is never formed and cannot wrap. For
    // example, at = size with n = 0 is in bounds.
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    // Little-endian: the highest byte is shifted in first, so the bytes 0x34 0x12 with n = 2 give
    // 0x1234.
    std::uint64_t le(std::uint64_t at, int n) const {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::uint64_t>(i)];
        return v;
    }
    // A ZIP signature is "PK" and two distinguishing bytes. The result is false when fewer than
    // four bytes remain at that position.
    bool sig(std::uint64_t at, std::uint8_t c, std::uint8_t d) const {
        return has(at, 4) && b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == c && b[at + 3] == d;
    }
};

// Where the central directory starts and how many entries it claims. Neither value is trusted
// until stored_entries walks the directory.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t entries = 0;
};

// The last end record in the file's tail, then its ZIP64 counterpart when a locator says the fields
// overflowed.
std::optional<Directory> find_directory(const Reader& r) {
    if (r.b.size() < kEndRecord) return std::nullopt;
    const std::size_t last = r.b.size() - kEndRecord;
    // A comment of at most 65535 bytes can follow the record, so the record starts no more than
    // that many bytes before the last possible position.
    const std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
    // Counts down from last to first inclusive. The post-decrement in the test lets at reach first
    // without the unsigned index wrapping: with first = 0 the loop still visits 0 and then stops.
    for (std::size_t at = last + 1; at-- > first;) {
        if (!r.sig(at, 5, 6)) continue;
        // Directory offset at +16 (4 bytes) and total entry count at +10 (2 bytes) of the end
        // record.
        Directory d{r.le(at + 16, 4), r.le(at + 10, 2)};
        // Only a ZIP64 locator says the fields overflowed: without one they hold the values themselves
        // (an archive of exactly 65535 entries), as the ZIP reader takes them.
        if ((d.offset == 0xFFFFFFFF || d.entries == 0xFFFF) && at >= kZip64Locator &&
            r.sig(at - kZip64Locator, 6, 7)) {
            // The locator holds the absolute offset of the ZIP64 end record at +8.
            const std::uint64_t end64 = r.le(at - kZip64Locator + 8, 8);
            // A locator that points outside the bytes, or at anything but a ZIP64 end record,
            // fails the whole search rather than falling back to the 32-bit values.
            if (!r.has(end64, kZip64EndRecord) || !r.sig(end64, 6, 6)) return std::nullopt;
            // ZIP64 end record: entry count at +32 and directory offset at +48, both 8 bytes.
            d = {r.le(end64 + 48, 8), r.le(end64 + 32, 8)};
        }
        // The first match found from the end is taken. Signatures earlier in the file are never
        // looked at.
        return d;
    }
    return std::nullopt;
}

// The 64-bit values of a ZIP64 extended information field, in their order, each present only where its
// 32-bit field is full.
void apply_zip64(const Reader& r, std::uint64_t at, std::uint64_t len, StoredEntry& e, bool size_full,
                 bool compressed_full, bool offset_full) {
    // Walks the extra field's records, each a 2-byte id and a 2-byte size. The test at + 4 <= end
    // keeps each record's 4-byte header inside the field.
    for (std::uint64_t end = at + len; at + 4 <= end;) {
        const std::uint64_t id = r.le(at, 2), size = r.le(at + 2, 2);
        at += 4;
        // A record claiming more bytes than remain ends the walk and leaves the 32-bit values in
        // place.
        if (size > end - at) return;
        // Id 1 is the ZIP64 extended information record.
        if (id == 1) {
            std::uint64_t p = at;
            auto take = [&](bool full, std::uint64_t& v) {
                if (!full) return;
                // A value cut off by the record's size is skipped, but p still advances, so the
                // values after it keep their positions.
                if (p + 8 <= at + size) v = r.le(p, 8);
                p += 8;
            };
            // The uncompressed size comes first when its field is full. It is read only to step
            // past it, since StoredEntry keeps no uncompressed size.
            std::uint64_t ignored = 0;
            take(size_full, ignored);
            take(compressed_full, e.compressed);
            take(offset_full, e.local_offset);
            // Only the first ZIP64 record is applied.
            return;
        }
        at += size;
    }
}

}  // namespace

std::vector<StoredEntry> stored_entries(std::span<const std::uint8_t> archive) {
    const Reader r{archive};
    const std::optional<Directory> dir = find_directory(r);
    // Every entry takes at least its fixed header, so a larger count is a lie not worth reserving for.
    if (!dir || dir->entries > archive.size() / kDirectoryEntry) return {};
    std::vector<StoredEntry> entries;
    // The check above bounds the reservation to size / 46 entries.
    entries.reserve(static_cast<std::size_t>(dir->entries));
    std::uint64_t at = dir->offset;
    for (std::uint64_t i = 0; i < dir->entries; ++i) {
        // One bad header drops every entry, including those already read.
        if (!r.has(at, kDirectoryEntry) || !r.sig(at, 1, 2)) return {};
        // Fixed-header fields: name, extra and comment lengths at +28, +30 and +32.
        const std::uint64_t name_len = r.le(at + 28, 2), extra_len = r.le(at + 30, 2), comment_len = r.le(at + 32, 2);
        // All three variable parts must lie inside the archive before any of them is copied.
        if (!r.has(at + kDirectoryEntry, name_len + extra_len + comment_len)) return {};
        StoredEntry e;
        e.flags = static_cast<std::uint16_t>(r.le(at + 8, 2));
        e.crc = static_cast<std::uint32_t>(r.le(at + 16, 4));
        e.compressed = r.le(at + 20, 4);
        // Flags at +8, CRC at +16, compressed size at +20, local header offset at +42.
        e.local_offset = r.le(at + 42, 4);
        e.header_at = at;
        const auto* name = archive.data() + at + kDirectoryEntry;
        e.name.assign(name, name + name_len);
        e.comment.assign(name + name_len + extra_len, name + name_len + extra_len + comment_len);
        // The "full" tests use the 32-bit values just read, before apply_zip64 can replace them.
        // The uncompressed size at +24 matters here only as a full marker.
        apply_zip64(r, at + kDirectoryEntry + name_len, extra_len, e, r.le(at + 24, 4) == 0xFFFFFFFF,
                    e.compressed == 0xFFFFFFFF, e.local_offset == 0xFFFFFFFF);
        entries.push_back(std::move(e));
        // The next header starts right after this one's comment.
        at += kDirectoryEntry + name_len + extra_len + comment_len;
    }
    return entries;
}

std::vector<std::string> stored_member_names(std::span<const std::uint8_t> archive) {
    std::vector<std::string> names;
    // Each name is moved out of the temporary entry list.
    for (StoredEntry& e : stored_entries(archive)) names.push_back(std::move(e.name));
    return names;
}

// Decodes each sequence to its code point. len 0 marks bytes that cannot start one: continuation
// bytes 0x80 to 0xBF, 0xC0 and 0xC1 (which could only start overlong forms), and 0xF5 and above.
bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // A sequence that would run past the end is rejected.
        if (len == 0 || len > static_cast<int>(s.size() - i)) return false;
        // 0x7F >> len keeps the lead byte's payload bits: 5 bits for len 2, 4 for len 3, 3 for len
        // 4. For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // The smallest code point each length may encode. E0 80 80 decodes to 0, below 0x800, so
        // it is an overlong form and rejected.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // F4 90 80 80 decodes to 0x110000, past the range, and ED A0 80 decodes to 0xD800, a
        // surrogate; both are rejected.
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// Works on its own by-value string and keeps its length, so each byte stays at its stored
// position.
std::string as_reader_names_it(std::string stored) {
    std::replace(stored.begin(), stored.end(), '\0', ' ');
    return stored;
}

}  // namespace quillory::engine

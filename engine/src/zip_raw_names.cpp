#include "zip_raw_names.hpp"

#include <algorithm>
#include <optional>

namespace quillory::engine {
namespace {

constexpr std::size_t kEndRecord = 22;         // end of central directory record, without its comment
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kDirectoryEntry = 46;    // central directory header, without name, extra, comment

struct Reader {
    std::span<const std::uint8_t> b;
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    std::uint64_t le(std::uint64_t at, int n) const {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::uint64_t>(i)];
        return v;
    }
    bool sig(std::uint64_t at, std::uint8_t c, std::uint8_t d) const {
        return has(at, 4) && b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == c && b[at + 3] == d;
    }
};

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t entries = 0;
};

// The last end record in the file's tail, then its ZIP64 counterpart when a locator says the fields
// overflowed.
std::optional<Directory> find_directory(const Reader& r) {
    if (r.b.size() < kEndRecord) return std::nullopt;
    const std::size_t last = r.b.size() - kEndRecord;
    const std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
    for (std::size_t at = last + 1; at-- > first;) {
        if (!r.sig(at, 5, 6)) continue;
        Directory d{r.le(at + 16, 4), r.le(at + 10, 2)};
        // Only a ZIP64 locator says the fields overflowed: without one they hold the values themselves
        // (an archive of exactly 65535 entries), as the ZIP reader takes them.
        if ((d.offset == 0xFFFFFFFF || d.entries == 0xFFFF) && at >= kZip64Locator &&
            r.sig(at - kZip64Locator, 6, 7)) {
            const std::uint64_t end64 = r.le(at - kZip64Locator + 8, 8);
            if (!r.has(end64, kZip64EndRecord) || !r.sig(end64, 6, 6)) return std::nullopt;
            d = {r.le(end64 + 48, 8), r.le(end64 + 32, 8)};
        }
        return d;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> stored_member_names(std::span<const std::uint8_t> archive) {
    const Reader r{archive};
    const std::optional<Directory> dir = find_directory(r);
    // Every entry takes at least its fixed header, so a larger count is a lie not worth reserving for.
    if (!dir || dir->entries > archive.size() / kDirectoryEntry) return {};
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(dir->entries));
    std::uint64_t at = dir->offset;
    for (std::uint64_t i = 0; i < dir->entries; ++i) {
        if (!r.has(at, kDirectoryEntry) || !r.sig(at, 1, 2)) return {};
        const std::uint64_t name_len = r.le(at + 28, 2);
        const std::uint64_t rest = name_len + r.le(at + 30, 2) + r.le(at + 32, 2);
        if (!r.has(at + kDirectoryEntry, rest)) return {};
        const auto* name = archive.data() + at + kDirectoryEntry;
        names.emplace_back(name, name + name_len);
        at += kDirectoryEntry + rest;
    }
    return names;
}

std::string as_reader_names_it(std::string stored) {
    std::replace(stored.begin(), stored.end(), '\0', ' ');
    return stored;
}

}  // namespace quillory::engine

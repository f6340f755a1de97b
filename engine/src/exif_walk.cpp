// The raw IFD walk: the fallbacks of the EXIF reader and the location blanking.
#include <algorithm>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "exif_raw.hpp"
#include "photoshop_resources.hpp"
#include "xmp_location.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/utf8.hpp"

namespace quillory::engine {

namespace exif_raw {

std::optional<Header> read_header(std::span<const std::uint8_t> block) {
    Header h;
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) h.base = 6;
    if (!inside(block, h.base, 2)) return std::nullopt;
    std::uint8_t a = block[h.base], b = block[h.base + 1];
    if (a != b || (a != 'I' && a != 'M')) return std::nullopt;
    if (!inside(block, h.base, 8)) return std::nullopt;
    h.little = a == 'I';
    return h;
}

std::uint64_t unit_size(std::uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 1;
    }
}

std::optional<std::string> date_from_block(std::span<const std::uint8_t> block) {
    auto h = read_header(block);
    if (!h) return std::nullopt;
    auto exif_entry = find_ifd_entry(block, IfdLocation::first(), kTagExifIfd);
    if (!exif_entry || !inside(block, *exif_entry, 12)) return std::nullopt;
    std::uint32_t exif_ifd = get32(block, *exif_entry + 8, h->little);

    auto e = find_ifd_entry(block, IfdLocation::at(exif_ifd), kTagDateTimeOriginal);
    if (!e || !inside(block, *e + 2, 6)) return std::nullopt;
    std::uint16_t type = get16(block, *e + 2, h->little);
    std::uint32_t count = get32(block, *e + 4, h->little);
    if (type != 2 || count < 19 || count > 24) return std::nullopt;
    if (!inside(block, *e, 12)) return std::nullopt;
    std::size_t value = h->base + get32(block, *e + 8, h->little);
    if (!inside(block, value, 19)) return std::nullopt;
    auto text = block.subspan(value, 19);
    std::string s(text.begin(), text.end());
    if (!valid_utf8(s)) return std::nullopt;

    auto blank = s.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    return date_colons_to_dashes(std::string_view{s}.substr(0, blank)) + " " + s.substr(blank + 1);
}

std::uint16_t orientation_from_block(std::span<const std::uint8_t> block) {
    auto h = read_header(block);
    if (!h) return 1;
    auto e = find_ifd_entry(block, IfdLocation::first(), kTagOrientation);
    if (!e || !inside(block, *e + 8, 2)) return 1;
    std::uint16_t v = get16(block, *e + 8, h->little);
    return v >= 1 && v <= 8 ? v : 1;
}

namespace {
// Far more than any camera or editor nests (one thumbnail, one Photoshop copy of the EXIF), few enough
// that a crafted block costs no more than a few walks of its bytes each.
constexpr std::size_t kNestedBudget = 256;
thread_local std::size_t open_levels = 0;
thread_local std::size_t budget_left = 0;
}  // namespace

NestedBudget::NestedBudget() {
    if (open_levels++ == 0) budget_left = kNestedBudget;
    if (budget_left == 0)
        spent_ = true;
    else
        --budget_left;
}

NestedBudget::~NestedBudget() { --open_levels; }

}  // namespace exif_raw

using namespace exif_raw;

std::string date_colons_to_dashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), ':', '-');
    return out;
}

std::optional<std::size_t> find_ifd_entry(std::span<const std::uint8_t> raw_exif, IfdLocation ifd,
                                          std::uint16_t tag) {
    auto h = read_header(raw_exif);
    if (!h) return std::nullopt;
    std::uint32_t offset = ifd.ifd0 ? get32(raw_exif, h->base + 4, h->little) : ifd.offset;
    std::size_t dir = h->base + offset;
    if (!inside(raw_exif, dir, 2)) return std::nullopt;
    std::size_t count = std::min<std::size_t>(get16(raw_exif, dir, h->little), kMaxEntries);
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t entry = dir + 2 + 12 * k;
        if (!inside(raw_exif, entry, 2)) return std::nullopt;
        if (get16(raw_exif, entry, h->little) == tag) return entry;
    }
    return std::nullopt;
}

namespace {

// Blanks the value of an entry and turns the entry into padding; the block keeps its length.
void blank_entry(std::span<std::uint8_t> raw_exif, const Header& h, std::size_t entry) {
    std::span<const std::uint8_t> b = raw_exif;
    std::uint16_t type = get16(b, entry + 2, h.little);
    std::uint64_t size = std::uint64_t{get32(b, entry + 4, h.little)} * unit_size(type);
    if (size > 4) {
        std::uint64_t start = h.base + std::uint64_t{get32(b, entry + 8, h.little)};
        if (start < raw_exif.size()) {
            std::uint64_t end = std::min<std::uint64_t>(start + std::min<std::uint64_t>(size, raw_exif.size()), raw_exif.size());
            std::fill(raw_exif.begin() + static_cast<std::ptrdiff_t>(start),
                      raw_exif.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
        }
    }
    put16(raw_exif, entry, h.little, kTagPadding);
    put16(raw_exif, entry + 2, h.little, 7);
    put32(raw_exif, entry + 4, h.little, 0);
    put32(raw_exif, entry + 8, h.little, 0);
}

// The value of an entry (out of line or in the entry), clipped to the block.
std::span<const std::uint8_t> entry_value(std::span<const std::uint8_t> b, const Header& h, std::size_t entry) {
    std::uint64_t size = std::uint64_t{get32(b, entry + 4, h.little)} * unit_size(get16(b, entry + 2, h.little));
    std::uint64_t start = size > 4 ? h.base + std::uint64_t{get32(b, entry + 8, h.little)} : entry + 8;
    if (start >= b.size()) return {};
    return b.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - start)));
}

constexpr std::uint16_t kTagSubIfds = 330;
constexpr std::uint16_t kTagThumbnailOffset = 0x201;
constexpr std::uint16_t kTagThumbnailLength = 0x202;
constexpr std::uint16_t kTagInteropIfd = 40965;
// Directories looked at in one block, sub-IFDs taken from one entry, XMP values and EXIF blocks inside
// a thumbnail judged, and levels of EXIF inside a thumbnail: enough for any camera's file, and a bound on
// what a crafted one costs. What lies past a bound counts as a location. (Photoshop data bounds its own
// EXIF copies.)
constexpr std::size_t kMaxIfds = 64;
constexpr std::size_t kMaxWalkEntries = 16384;
constexpr std::size_t kMaxSubIfds = 16;
constexpr std::size_t kMaxXmpValues = 16;
constexpr std::size_t kMaxNested = 4;
constexpr int kMaxDepth = 1;

// Every place of a block that readers take a location from: the GPS pointers of every directory
// (IFD0 and the IFDs chained after it, the Exif, interoperability and sub-IFDs) at any entry, XMP and
// Photoshop data in any of them, and the thumbnail images, which carry EXIF of their own.
struct Placements {
    std::vector<std::size_t> gps;   // GPS pointer entries, in walk order
    std::vector<std::size_t> xmp;   // tag 700 and 34377 entries
    std::vector<std::pair<std::size_t, std::size_t>> thumbnails;  // block positions, clipped to the block
    bool cut_short = false;  // more directories or entries than are looked at
};

Placements walk(std::span<const std::uint8_t> b, const Header& h) {
    Placements p;
    struct Dir {
        std::uint64_t at;
        bool chained;  // IFD0's chain and sub-IFDs go on to the next directory, as readers take them
    };
    std::vector<Dir> pending{{h.base + std::uint64_t{get32(b, h.base + 4, h.little)}, true}};
    std::vector<std::uint64_t> seen;
    std::size_t entries = 0;
    while (!pending.empty()) {
        if (seen.size() >= kMaxIfds) {
            p.cut_short = true;
            break;
        }
        const Dir dir = pending.back();
        pending.pop_back();
        if (std::ranges::find(seen, dir.at) != seen.end()) continue;  // offsets that loop
        seen.push_back(dir.at);
        if (!inside(b, dir.at, 2)) continue;
        const std::size_t at = static_cast<std::size_t>(dir.at);
        const std::size_t count = get16(b, at, h.little);
        entries += std::min(count, (b.size() - at - 2) / 12);  // those inside
        if (entries > kMaxWalkEntries) {
            p.cut_short = true;
            break;
        }
        std::optional<std::uint32_t> thumb_at, thumb_length;
        std::size_t k = 0;
        for (; k < count; ++k) {
            const std::size_t e = at + 2 + 12 * k;
            if (!inside(b, e, 12)) break;
            const std::uint16_t tag = get16(b, e, h.little);
            const std::uint32_t value = get32(b, e + 8, h.little);
            switch (tag) {
                case kTagGpsIfd: p.gps.push_back(e); break;
                case kTagXmpPacket:
                case kTagPhotoshop: p.xmp.push_back(e); break;
                case kTagExifIfd:
                case kTagInteropIfd: pending.push_back({h.base + std::uint64_t{value}, false}); break;
                case kTagSubIfds: {
                    const std::uint32_t n = get32(b, e + 4, h.little);
                    if (n <= 1) {
                        pending.push_back({h.base + std::uint64_t{value}, true});
                        break;
                    }
                    const std::uint64_t list = h.base + std::uint64_t{value};
                    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(n, kMaxSubIfds); ++i) {
                        const std::uint64_t at_i = list + 4 * i;
                        if (at_i >= b.size() || !inside(b, static_cast<std::size_t>(at_i), 4)) break;
                        const std::uint32_t sub = get32(b, static_cast<std::size_t>(at_i), h.little);
                        pending.push_back({h.base + std::uint64_t{sub}, true});
                    }
                    break;
                }
                case kTagThumbnailOffset: thumb_at = value; break;
                case kTagThumbnailLength: thumb_length = value; break;
                default: break;
            }
        }
        if (thumb_at && thumb_length && p.thumbnails.size() < kMaxNested) {
            const std::uint64_t begin = h.base + std::uint64_t{*thumb_at};
            if (begin < b.size())
                p.thumbnails.emplace_back(
                    static_cast<std::size_t>(begin),
                    static_cast<std::size_t>(std::min<std::uint64_t>(begin + *thumb_length, b.size())));
        }
        const std::size_t next = at + 2 + 12 * count;
        if (dir.chained && k == count && inside(b, next, 4) && get32(b, next, h.little) != 0)
            pending.push_back({h.base + std::uint64_t{get32(b, next, h.little)}, true});
    }
    return p;
}

// EXIF blocks inside bytes of no known structure (a thumbnail image): each after an "Exif\0" header and
// one more byte, as readers take the header of an EXIF segment. Positions in `region`, each block
// running to the region's end. None when there are more than are judged.
std::optional<std::vector<std::size_t>> nested_blocks(std::span<const std::uint8_t> region) {
    constexpr std::string_view kHeader{"Exif\0", 5};
    const std::string_view text{reinterpret_cast<const char*>(region.data()), region.size()};
    std::vector<std::size_t> out;
    for (std::size_t at = text.find(kHeader); at != std::string_view::npos; at = text.find(kHeader, at + 1)) {
        if (out.size() >= kMaxNested) return std::nullopt;
        if (at + 6 < region.size()) out.push_back(at + 6);
    }
    return out;
}

bool has_location(std::span<const std::uint8_t> b, int depth);
bool strip(std::span<std::uint8_t> raw_exif, int depth);

// An XMP (700) or Photoshop (34377) entry's value holds a location: readers take both as the photo's XMP,
// and Photoshop data also holds a copy of the EXIF.
bool value_has_location(std::span<const std::uint8_t> b, const Header& h, std::size_t entry) {
    auto value = entry_value(b, h, entry);
    NestedBudget level;
    if (level.spent()) return !value.empty();
    if (get16(b, entry, h.little) == kTagPhotoshop) return photoshop::has_location(value);
    return xmp::inspect({reinterpret_cast<const char*>(value.data()), value.size()}).location;
}

// The location of such an entry removed where it lies (XMP property by property, Photoshop data
// resource by resource), or the whole entry blanked where that leaves one. Another entry may share the
// value and have cleaned it already.
void remove_entry_location(std::span<std::uint8_t> raw_exif, const Header& h, std::size_t entry) {
    if (!value_has_location(raw_exif, h, entry)) return;
    auto value = entry_value(raw_exif, h, entry);
    std::span<std::uint8_t> bytes =
        raw_exif.subspan(static_cast<std::size_t>(value.data() - raw_exif.data()), value.size());
    if (get16(raw_exif, entry, h.little) == kTagPhotoshop)
        photoshop::remove_location(bytes);
    else
        xmp::remove_location_in_place(bytes);
    if (value_has_location(raw_exif, h, entry)) blank_entry(raw_exif, h, entry);
}

// EXIF in a thumbnail: judged one level down; past the last level any EXIF
// header counts as a location, which the check then reports.
bool nested_has_location(std::span<const std::uint8_t> block, int depth) {
    if (depth >= kMaxDepth) return read_header(block).has_value();
    return has_location(block, depth + 1);
}

bool region_has_location(std::span<const std::uint8_t> region, int depth) {
    auto blocks = nested_blocks(region);
    if (!blocks) return true;
    return std::ranges::any_of(*blocks,
                               [&](std::size_t at) { return nested_has_location(region.subspan(at), depth); });
}

// The XMP and Photoshop entries with a location; all of them when there are more than are judged.
std::vector<std::size_t> xmp_entries_with_location(std::span<const std::uint8_t> b, const Header& h,
                                                   const Placements& p) {
    if (p.xmp.size() > kMaxXmpValues) return p.xmp;
    std::vector<std::size_t> out;
    for (std::size_t e : p.xmp)
        if (value_has_location(b, h, e)) out.push_back(e);
    return out;
}

bool has_location(std::span<const std::uint8_t> b, int depth) {
    auto h = read_header(b);
    if (!h) return false;
    NestedBudget level;
    if (level.spent()) return true;
    const Placements p = walk(b, *h);
    if (p.cut_short || !p.gps.empty() || !xmp_entries_with_location(b, *h, p).empty()) return true;
    return std::ranges::any_of(p.thumbnails, [&](const auto& t) {
        return region_has_location(b.subspan(t.first, t.second - t.first), depth);
    });
}

// The GPS directory an entry points to and the values out of line that its entries (at most 512) point
// to become zeros, and the entry becomes padding.
void blank_gps(std::span<std::uint8_t> raw_exif, const Header& h, std::size_t gps_entry) {
    std::span<const std::uint8_t> b = raw_exif;
    const std::uint64_t gps = h.base + std::uint64_t{get32(b, gps_entry + 8, h.little)};
    if (gps < b.size() && inside(b, static_cast<std::size_t>(gps), 2)) {
        struct Range {
            std::uint64_t start, length;
        };
        const std::size_t at = static_cast<std::size_t>(gps);
        std::size_t m = std::min<std::size_t>(get16(b, at, h.little), kMaxEntries);
        std::vector<Range> ranges;
        ranges.reserve(m + 1);
        ranges.push_back({gps, 2 + 12 * std::uint64_t{m} + 4});
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t entry = at + 2 + 12 * k;
            std::uint16_t type = inside(b, entry + 2, 2) ? get16(b, entry + 2, h.little) : 7;
            std::uint32_t count = inside(b, entry + 4, 4) ? get32(b, entry + 4, h.little) : 0;
            std::uint64_t size = std::uint64_t{count} * unit_size(type);
            if (size > 4 && inside(b, entry, 12)) ranges.push_back({h.base + get32(b, entry + 8, h.little), size});
        }
        for (const auto& r : ranges) {
            if (r.start >= raw_exif.size()) continue;
            std::uint64_t end = r.length > std::numeric_limits<std::uint64_t>::max() - r.start
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : r.start + r.length;
            end = std::min<std::uint64_t>(end, raw_exif.size());
            std::fill(raw_exif.begin() + static_cast<std::ptrdiff_t>(r.start),
                      raw_exif.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
        }
    }
    put16(raw_exif, gps_entry, h.little, kTagPadding);
    put16(raw_exif, gps_entry + 2, h.little, 7);
    put32(raw_exif, gps_entry + 4, h.little, 0);
    put32(raw_exif, gps_entry + 8, h.little, 0);
}

// The nested blocks of a region (a thumbnail), stripped where they lie.
bool strip_region(std::span<std::uint8_t> region, int depth) {
    if (depth >= kMaxDepth) return false;
    auto blocks = nested_blocks(region);
    if (!blocks) return false;
    bool changed = false;
    for (std::size_t at : *blocks) changed = strip(region.subspan(at), depth + 1) || changed;
    return changed;
}

bool strip(std::span<std::uint8_t> raw_exif, int depth) {
    std::span<const std::uint8_t> b = raw_exif;
    auto h = read_header(b);
    if (!h) return false;
    NestedBudget level;
    if (level.spent()) return false;  // the check reports what is left
    const Placements p = walk(b, *h);
    // Everything is found before anything is blanked: a blanked range may cover another directory.
    const std::vector<std::size_t> xmp = xmp_entries_with_location(b, *h, p);
    bool changed = false;
    for (std::size_t e : xmp) {
        remove_entry_location(raw_exif, *h, e);
        changed = true;
    }
    for (const auto& [begin, end] : p.thumbnails)
        changed = strip_region(raw_exif.subspan(begin, end - begin), depth) || changed;
    for (std::size_t e : p.gps) {
        blank_gps(raw_exif, *h, e);
        changed = true;
    }
    return changed;
}

}  // namespace

bool exif_has_location(std::span<const std::uint8_t> raw_exif) { return has_location(raw_exif, 0); }

bool strip_gps_in_exif(std::span<std::uint8_t> raw_exif) { return strip(raw_exif, 0); }

}  // namespace quillory::engine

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

// Blanks the value of an IFD0 entry and turns the entry into padding; the block keeps its length.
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

// IFD0 entries whose value is XMP (an XMP packet, or Photoshop resources that may hold one) with a location:
// readers take both as the photo's XMP.
std::vector<std::size_t> xmp_entries_with_location(std::span<const std::uint8_t> b, const Header& h) {
    std::vector<std::size_t> out;
    for (std::uint16_t tag : {kTagXmpPacket, kTagPhotoshop}) {
        auto e = find_ifd_entry(b, IfdLocation::first(), tag);
        if (!e || !inside(b, *e, 12)) continue;
        auto value = entry_value(b, h, *e);
        std::string_view text{reinterpret_cast<const char*>(value.data()), value.size()};
        bool located = tag == kTagXmpPacket ? xmp::inspect(text).location : photoshop::has_location(value);
        if (located) out.push_back(*e);
    }
    return out;
}

// The location of such an entry removed where it lies (XMP property by property, Photoshop data
// resource by resource), or the whole entry blanked where that leaves one.
void remove_entry_location(std::span<std::uint8_t> raw_exif, const Header& h, std::size_t entry) {
    auto value = entry_value(raw_exif, h, entry);
    if (!value.empty()) {
        std::span<std::uint8_t> bytes = raw_exif.subspan(static_cast<std::size_t>(value.data() - raw_exif.data()), value.size());
        const bool xmp_packet = get16(raw_exif, entry, h.little) == kTagXmpPacket;
        if (xmp_packet ? xmp::remove_location_in_place(bytes) : photoshop::remove_location(bytes)) {
            std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
            if (!(xmp_packet ? xmp::inspect(text).location : photoshop::has_location(bytes))) return;
        }
    }
    blank_entry(raw_exif, h, entry);
}

}  // namespace

bool exif_has_location(std::span<const std::uint8_t> raw_exif) {
    auto h = read_header(raw_exif);
    if (!h) return false;
    return find_ifd_entry(raw_exif, IfdLocation::first(), kTagGpsIfd) || !xmp_entries_with_location(raw_exif, *h).empty();
}

bool strip_gps_in_exif(std::span<std::uint8_t> raw_exif) {
    std::span<const std::uint8_t> b = raw_exif;
    auto h = read_header(b);
    if (!h) return false;
    std::size_t ifd0 = h->base + get32(b, h->base + 4, h->little);
    if (!inside(b, ifd0, 2) || get16(b, ifd0, h->little) == 0) return false;
    bool changed = false;
    for (std::size_t e : xmp_entries_with_location(b, *h)) {
        remove_entry_location(raw_exif, *h, e);
        changed = true;
    }
    auto gps_entry = find_ifd_entry(b, IfdLocation::first(), kTagGpsIfd);
    if (!gps_entry || !inside(b, *gps_entry, 12)) return changed;
    std::size_t gps = h->base + get32(b, *gps_entry + 8, h->little);

    if (inside(b, gps, 2)) {
        struct Range {
            std::uint64_t start, length;
        };
        std::size_t m = std::min<std::size_t>(get16(b, gps, h->little), kMaxEntries);
        std::vector<Range> ranges;
        ranges.reserve(m + 1);
        ranges.push_back({gps, 2 + 12 * std::uint64_t{m} + 4});
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t entry = gps + 2 + 12 * k;
            std::uint16_t type = inside(b, entry + 2, 2) ? get16(b, entry + 2, h->little) : 7;
            std::uint32_t count = inside(b, entry + 4, 4) ? get32(b, entry + 4, h->little) : 0;
            std::uint64_t size = std::uint64_t{count} * unit_size(type);
            if (size > 4 && inside(b, entry, 12)) ranges.push_back({h->base + get32(b, entry + 8, h->little), size});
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
    std::size_t e = *gps_entry;
    put16(raw_exif, e, h->little, kTagPadding);
    put16(raw_exif, e + 2, h->little, 7);
    put32(raw_exif, e + 4, h->little, 0);
    put32(raw_exif, e + 8, h->little, 0);
    return true;
}

}  // namespace quillory::engine

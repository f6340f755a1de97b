#include "location_scan.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "byte_reading.hpp"
#include "exif_raw.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine::location_scan {

namespace {

using bytes::as_text;
using bytes::big32;

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
// Size of a location atom: its header and a short text or a few numbers.
constexpr std::size_t kMinAtom = 12;
constexpr std::size_t kMaxAtom = 4096;

// Where a packet that opens at `open` ends: after its closing tag, or where its text ends (`stop`, the
// first byte at or after `open` that UTF-8 text never holds).
std::size_t packet_end(std::string_view text, std::size_t open, std::size_t stop, std::string_view closing) {
    std::size_t close = text.substr(0, stop).find(closing, open);
    return close == std::string_view::npos ? stop : close + closing.size();
}

bool names_location(std::string_view name) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("location") != std::string::npos || lower.find("gps") != std::string::npos;
}

// QuickTime metadata keys ("keys": version and flags, count, then size, namespace and name of each key)
// and their values in the "ilst" atom after them, each an atom whose type is the key's number from 1.
// The value atoms of location keys (com.apple.quicktime.location.ISO6709) are findings.
// False when there are more lists of keys (or ones naming a location) than are looked at: a crafted region
// could otherwise make each "keys" text a list that runs to its end.
bool find_key_items(std::span<const std::uint8_t> region, std::vector<Finding>& out) {
    constexpr std::size_t kMaxKeyLists = 64, kMaxLocatedKeyLists = 16, kMaxKeys = 256;
    std::size_t lists = 0, located_lists = 0;
    const std::string_view text = as_text(region);
    for (std::size_t at = text.find("keys"); at != std::string_view::npos; at = text.find("keys", at + 1)) {
        if (at < 4) continue;
        const std::size_t begin = at - 4, size = big32(region, begin);
        if (size < 16 || size > region.size() - begin) continue;
        if (++lists > kMaxKeyLists) return false;
        const std::size_t end = begin + size;
        const std::uint32_t count = std::min<std::uint32_t>(big32(region, begin + 12), kMaxKeys);
        std::vector<std::uint32_t> located;
        std::size_t entry = begin + 16;
        for (std::uint32_t k = 1; k <= count && end - entry >= 8; ++k) {
            const std::size_t length = big32(region, entry);
            if (length < 8 || length > end - entry) break;
            if (names_location(text.substr(entry + 8, length - 8))) located.push_back(k);
            entry += length;
        }
        if (located.empty()) continue;
        if (++located_lists > kMaxLocatedKeyLists) return false;
        // The item list follows the keys in the same "meta" atom.
        for (std::size_t list = text.find("ilst", end); list != std::string_view::npos;
             list = text.find("ilst", list + 1)) {
            const std::size_t list_begin = list - 4, list_size = big32(region, list_begin);
            if (list_size < 8 || list_size > region.size() - list_begin) continue;
            const std::size_t list_end = list_begin + list_size;
            for (std::size_t item = list + 4; list_end - item >= 8;) {
                const std::size_t length = big32(region, item);
                if (length < 8 || length > list_end - item) break;
                if (std::ranges::find(located, big32(region, item + 4)) != located.end())
                    out.push_back({Finding::Kind::Atom, item, item + length});
                item += length;
            }
            break;
        }
    }
    return true;
}

void gpmf_records(std::span<const std::uint8_t> b, std::size_t begin, std::size_t end, int depth,
                  std::vector<Finding>& out) {
    for (std::size_t at = begin; end - at >= 8;) {
        const std::string_view key = as_text(b.subspan(at, 4));
        if (key == std::string_view("\0\0\0\0", 4)) return;
        const std::size_t length = std::size_t{b[at + 5]} * ((std::size_t{b[at + 6]} << 8) | b[at + 7]);
        if (length > end - at - 8) return;
        if (key.starts_with("GPS") || key == "GLPI" || key == "GPRI")
            out.push_back({Finding::Kind::Gpmf, at, at + 8 + length});
        else if (b[at + 4] == 0 && depth < 8)
            gpmf_records(b, at + 8, at + 8 + length, depth + 1, out);
        const std::size_t step = 8 + ((length + 3) & ~std::size_t{3});
        if (step > end - at) return;
        at += step;
    }
}

}  // namespace

std::vector<Finding> find_gpmf(std::span<const std::uint8_t> gpmf) {
    std::vector<Finding> out;
    gpmf_records(gpmf, 0, gpmf.size(), 0, out);
    return out;
}

std::optional<std::vector<Finding>> find(std::span<const std::uint8_t> region, bool exif_blocks) {
    const std::string_view text = as_text(region);
    std::vector<Finding> out;
    std::size_t blocks = 0;
    for (std::size_t at = exif_blocks ? text.find(kExifHeader) : std::string_view::npos; at != std::string_view::npos;
         at = text.find(kExifHeader, at + 1)) {
        if (++blocks > kMaxExifBlocks) return std::nullopt;
        std::size_t begin = at + kExifHeader.size();
        std::size_t length = std::min(region.size() - begin, kMaxExifBlock);
        if (exif_has_location(region.subspan(begin, length))) out.push_back({Finding::Kind::Exif, begin, begin + length});
    }
    if (exif_blocks)
        for (std::string_view type : {std::string_view{"\xA9xyz"}, std::string_view{"loci"}})
            for (std::size_t at = text.find(type); at != std::string_view::npos; at = text.find(type, at + 1)) {
                if (at < 4) continue;
                const std::size_t size = (std::size_t{region[at - 4]} << 24) | (std::size_t{region[at - 3]} << 16) |
                                         (std::size_t{region[at - 2]} << 8) | region[at - 1];
                if (size >= kMinAtom && size <= kMaxAtom && size <= region.size() - (at - 4))
                    out.push_back({Finding::Kind::Atom, at - 4, at - 4 + size});
            }
    if (exif_blocks && !find_key_items(region, out)) return std::nullopt;
    // Each opening tag and the end of the text are searched for again only once the scan has passed them.
    constexpr std::string_view kNotText{"\0\xFE\xFF", 3};
    constexpr auto npos = std::string_view::npos;
    std::size_t meta = 0, rdf = 0, stop = 0, from = 0;
    bool first = true;
    for (;;) {
        if (first || (meta != npos && meta < from)) meta = text.find("<x:xmpmeta", from);
        if (first || (rdf != npos && rdf < from)) rdf = text.find("<rdf:RDF", from);
        first = false;
        std::size_t open = std::min(meta, rdf);
        if (open == npos) break;
        if (stop <= open) {
            stop = text.find_first_of(kNotText, open);
            if (stop == npos) stop = text.size();
        }
        std::size_t end = packet_end(text, open, stop, open == meta ? "</x:xmpmeta>" : "</rdf:RDF>");
        if (xmp::inspect(text.substr(open, end - open)).location) out.push_back({Finding::Kind::Xmp, open, end});
        from = std::max(end, open + 1);
    }
    return out;
}

void blank(std::span<std::uint8_t> region, const std::vector<Finding>& findings) {
    for (const Finding& f : findings) {
        auto part = region.subspan(f.begin, f.end - f.begin);  // an EXIF block's offsets count from its start
        switch (f.kind) {
            case Finding::Kind::Exif: strip_gps_in_exif(part); break;
            case Finding::Kind::Xmp: xmp::remove_location_in_place(part); break;
            case Finding::Kind::Atom:
                std::ranges::fill(part.subspan(4), std::uint8_t{0});
                std::ranges::copy(std::string_view{"free"}, part.begin() + 4);
                break;
            case Finding::Kind::Gpmf:
                std::ranges::fill(part.subspan(8), std::uint8_t{0});
                std::ranges::copy(std::string_view{"FREE"}, part.begin());
                break;
        }
    }
}

}  // namespace quillory::engine::location_scan

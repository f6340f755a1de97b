#include "location_scan.hpp"

#include <algorithm>
#include <string_view>

#include "exif_raw.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine::location_scan {

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
// Size of a location atom: its header and a short text or a few numbers.
constexpr std::size_t kMinAtom = 12;
constexpr std::size_t kMaxAtom = 4096;

std::string_view as_text(std::span<const std::uint8_t> s) {
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// Where a packet that opens at `open` ends: after its closing tag, or where its text ends (`stop`, the
// first byte at or after `open` that UTF-8 text never holds).
std::size_t packet_end(std::string_view text, std::size_t open, std::size_t stop, std::string_view closing) {
    std::size_t close = text.substr(0, stop).find(closing, open);
    return close == std::string_view::npos ? stop : close + closing.size();
}

void fill(std::span<std::uint8_t> bytes, std::string_view head, std::string_view tail) {
    std::ranges::fill(bytes, std::uint8_t{' '});
    if (bytes.size() < head.size() + tail.size()) return;
    std::ranges::copy(head, bytes.begin());
    std::ranges::copy(tail, bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace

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
        }
    }
}

void blank_packet(std::span<std::uint8_t> packet) {
    fill(packet, "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>",
         "<?xpacket end='w'?>");
}

}  // namespace quillory::engine::location_scan

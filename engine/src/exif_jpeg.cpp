// EXIF and XMP of JPEG files: extraction and location removal through the container editor. The first
// image's segments are edited and written anew; whatever follows the image (further images of a
// multi-picture file, other data) is blanked in place, so its offsets hold.
#include <algorithm>
#include <map>
#include <string_view>

#include "jpeg_segments.hpp"
#include "jpeg_trailer.hpp"
#include "location_scan.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine {

namespace {

constexpr std::string_view kXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kXmpExtensionId{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t kGuidSize = 32;
constexpr std::size_t kChunkHeader = kXmpExtensionId.size() + kGuidSize + 4 + 4;  // id, GUID, full length, offset

std::string_view as_text(std::span<const std::uint8_t> s) {
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::uint32_t big32(std::span<const std::uint8_t> s, std::size_t at) {
    return (std::uint32_t{s[at]} << 24) | (std::uint32_t{s[at + 1]} << 16) | (std::uint32_t{s[at + 2]} << 8) | s[at + 3];
}

bool is_extension(const jpeg::Segment& s) { return s.marker == jpeg::kApp1 && s.starts_with(kXmpExtensionId); }

// The main packet of an XMP segment, or none. Readers also take APP1 segments with a non-standard
// header as XMP ("XMP\0...", or a packet without any header), so those count too.
std::optional<std::string_view> xmp_packet(const jpeg::Segment& s) {
    if (s.marker != jpeg::kApp1 || jpeg::exif_block_start(s) || is_extension(s)) return std::nullopt;
    if (s.starts_with(kXmpId)) return as_text(s.contents.subspan(kXmpId.size()));
    std::string_view text = as_text(s.contents);
    bool looks_xmp = text.starts_with("http") || text.starts_with(std::string_view{"XMP\0", 4}) ||
                     text.find("<exif:") != std::string_view::npos || text.find("<?xpacket") != std::string_view::npos;
    if (!looks_xmp) return std::nullopt;
    auto open = text.find('<');
    return open == std::string_view::npos ? std::string_view{} : text.substr(open);
}

// Extended XMP: one packet in chunks (GUID, full length, offset of the chunk) that readers put together
// by offset. Chunks that do not fit their stated length, or that together hold less than it, are judged
// as they come, in file order: so no packet is made larger than its chunks, and all of them together
// take no more than the file.
std::map<std::string, std::string> extension_packets(const jpeg::Layout& layout) {
    struct Assembly {
        std::string packet;
        std::string as_found;  // every chunk in file order
        bool broken = false;
    };
    std::map<std::string, Assembly> parts;
    auto guid_of = [](const jpeg::Segment& s) {
        return std::string(as_text(s.contents.subspan(kXmpExtensionId.size(), kGuidSize)));
    };
    for (const auto& s : layout.segments)
        if (is_extension(s) && s.contents.size() >= kChunkHeader)
            parts[guid_of(s)].as_found += as_text(s.contents.subspan(kChunkHeader));
    for (const auto& s : layout.segments) {
        if (!is_extension(s) || s.contents.size() < kChunkHeader) continue;
        Assembly& a = parts[guid_of(s)];
        if (a.broken) continue;
        std::uint32_t full = big32(s.contents, kXmpExtensionId.size() + kGuidSize);
        std::uint32_t offset = big32(s.contents, kXmpExtensionId.size() + kGuidSize + 4);
        auto chunk = as_text(s.contents.subspan(kChunkHeader));
        if (full > a.as_found.size() || (!a.packet.empty() && a.packet.size() != full) || offset > full ||
            chunk.size() > full - offset) {
            a.broken = true;
            continue;
        }
        if (a.packet.empty()) a.packet.assign(full, ' ');
        std::ranges::copy(chunk, a.packet.begin() + offset);
    }
    std::map<std::string, std::string> packets;
    for (auto& [guid, a] : parts) packets[guid] = std::move(a.broken ? a.as_found : a.packet);
    return packets;
}

// For every APP1 segment, whether it is XMP that must go: a packet with a location, its extension when
// either part has one, and any extension chunk with a location of its own.
std::vector<bool> xmp_to_drop(const jpeg::Layout& layout) {
    std::map<std::string, bool> extension_location;
    for (const auto& [guid, packet] : extension_packets(layout))
        extension_location[guid] = xmp::inspect(packet).location;

    std::vector<bool> drop(layout.segments.size(), false);
    std::map<std::string, bool> extension_drop = extension_location;
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
        auto packet = xmp_packet(layout.segments[i]);
        if (!packet) continue;
        xmp::Verdict v = xmp::inspect(*packet);
        auto ext = extension_location.find(v.extended_guid);
        bool ext_location = !v.extended_guid.empty() && ext != extension_location.end() && ext->second;
        if (v.location || ext_location) {
            drop[i] = true;
            if (!v.extended_guid.empty()) extension_drop[v.extended_guid] = true;
        }
    }
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
        const auto& s = layout.segments[i];
        if (!is_extension(s)) continue;
        if (s.contents.size() < kChunkHeader) continue;  // no packet in it
        std::string guid(as_text(s.contents.subspan(kXmpExtensionId.size(), kGuidSize)));
        drop[i] = extension_drop[guid];
    }
    return drop;
}

constexpr std::uint8_t kApp6 = 0xE6;
constexpr std::string_view kGoProId{"GoPro\0", 6};

// One in-place blanking, at file positions.
struct Blank {
    // Found, Atom, Gpmf: as location_scan::blank does them.
    enum class Kind { Exif, Packet, Spaces, Found, Atom, Gpmf, ExifParts } kind;
    std::size_t begin, end;
    bool xmp;  // the XMP step's (else the EXIF step's)
    std::vector<std::pair<std::size_t, std::size_t>> parts = {};  // ExifParts: one EXIF block over segments
};

struct InPlace {
    std::vector<Blank> blanks;
    bool unjudged = false;  // data that may hold a location and cannot be judged in place
};

std::size_t position(std::span<const std::uint8_t> file, const void* at) {
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - file.data());
}

// Data of no known structure: EXIF blocks and XMP packets found by their headers.
void plan_unknown(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end, bool exif_blocks, InPlace& plan) {
    auto found = location_scan::find(file.subspan(begin, end - begin), exif_blocks);
    if (!found) {
        plan.unjudged = true;
        return;
    }
    for (const auto& f : *found) {
        using K = location_scan::Finding::Kind;
        Blank::Kind kind = f.kind == K::Exif   ? Blank::Kind::Exif
                           : f.kind == K::Atom ? Blank::Kind::Atom
                           : f.kind == K::Gpmf ? Blank::Kind::Gpmf
                                               : Blank::Kind::Found;
        plan.blanks.push_back({kind, begin + f.begin, begin + f.end, f.kind == K::Xmp});
    }
}

// Photoshop resources (APP13) hold XMP as one of them; it is blanked where it lies.
void plan_photoshop(std::span<const std::uint8_t> file, const jpeg::Layout& layout, InPlace& plan) {
    for (const auto& s : layout.segments) {
        if (s.marker != jpeg::kApp13 || s.contents.empty()) continue;
        std::size_t at = position(file, s.contents.data());
        plan_unknown(file, at, at + s.contents.size(), false, plan);
    }
}

// An APP1 segment that readers join to the EXIF segment before it: "Exif\0\0" without a TIFF header.
bool continues_exif(const jpeg::Segment& s) {
    if (s.marker != jpeg::kApp1 || !s.starts_with(jpeg::kExifPrefix)) return false;
    const auto rest = s.contents.subspan(jpeg::kExifPrefix.size());
    if (rest.size() < 4) return true;
    return !((rest[0] == 'M' && rest[1] == 'M' && rest[2] == 0 && rest[3] == 0x2A) ||
             (rest[0] == 'I' && rest[1] == 'I' && rest[2] == 0x2A && rest[3] == 0));
}

Bytes joined_parts(std::span<const std::uint8_t> file,
                   const std::vector<std::pair<std::size_t, std::size_t>>& parts) {
    Bytes out;
    for (const auto& [begin, end] : parts)
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(begin),
                   file.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

// What the EXIF step blanks in place in segments: every EXIF segment with a location but `skip` (which
// the step writes anew), the EXIF copy in Photoshop resources (APP13), and the GPS records of GoPro
// data (APP6).
void plan_exif_segments(std::span<const std::uint8_t> file, const std::vector<jpeg::Segment>& segments,
                        const jpeg::Segment* skip, InPlace& plan) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        const std::size_t at = position(file, s.contents.data());
        if (auto start = jpeg::exif_block_start(s)) {
            std::vector<std::pair<std::size_t, std::size_t>> parts{{at + *start, at + s.contents.size()}};
            for (; i + 1 < segments.size() && continues_exif(segments[i + 1]); ++i) {
                const std::size_t next = position(file, segments[i + 1].contents.data());
                parts.emplace_back(next + jpeg::kExifPrefix.size(), next + segments[i + 1].contents.size());
            }
            if (parts.size() > 1) {
                // One block over several segments: judged and blanked as readers put it together.
                if (exif_has_location(joined_parts(file, parts)))
                    plan.blanks.push_back({Blank::Kind::ExifParts, parts.front().first, parts.back().second,
                                           false, std::move(parts)});
            } else if (&s != skip && exif_has_location(s.contents.subspan(*start))) {
                plan.blanks.push_back({Blank::Kind::Exif, at + *start, at + s.contents.size(), false});
            }
        } else if (s.marker == jpeg::kApp13) {
            for (const auto& f : location_scan::find_photoshop_exif(s.contents))
                plan.blanks.push_back({Blank::Kind::Exif, at + f.begin, at + f.end, false});
        } else if (s.marker == kApp6 && s.starts_with(kGoProId)) {
            for (const auto& f : location_scan::find_gpmf(s.contents.subspan(kGoProId.size())))
                plan.blanks.push_back(
                    {Blank::Kind::Gpmf, at + kGoProId.size() + f.begin, at + kGoProId.size() + f.end, false});
        }
    }
}

// XMP segments with a location that are blanked in place (their packet an empty one padded with spaces).
void plan_xmp_segments(std::span<const std::uint8_t> file, const jpeg::Layout& layout, InPlace& plan) {
    std::vector<bool> drop = xmp_to_drop(layout);
    for (std::size_t i = 0; i < drop.size(); ++i) {
        if (!drop[i]) continue;
        const auto& s = layout.segments[i];
        if (is_extension(s)) {
            std::size_t at = position(file, s.contents.data()) + kChunkHeader;
            plan.blanks.push_back({Blank::Kind::Spaces, at, position(file, s.contents.data()) + s.contents.size(), true});
        } else if (auto packet = xmp_packet(s)) {
            std::size_t at = position(file, packet->data());
            plan.blanks.push_back({Blank::Kind::Packet, at, at + packet->size(), true});
        }
    }
}

// Segments between the scans of a progressive image (readers read them as those before the first
// scan): every removal made in place.
void plan_between_scans(std::span<const std::uint8_t> file, const jpeg::Layout& layout, InPlace& plan) {
    jpeg::Layout between;
    between.segments = jpeg::segments_between_scans(layout.image_data);
    plan_exif_segments(file, between.segments, nullptr, plan);
    plan_xmp_segments(file, between, plan);
    plan_photoshop(file, between, plan);
}

// A JPEG image after the first: the same removal as in the first image, but made in place.
void plan_later_image(std::span<const std::uint8_t> file, const jpeg::TrailerPart& part, InPlace& plan) {
    auto bytes = file.subspan(part.begin, part.end - part.begin);
    auto layout = jpeg::parse(bytes);
    auto length = layout ? jpeg::image_data_length(layout->image_data) : std::nullopt;
    if (!length) {
        plan_unknown(file, part.begin, part.end, true, plan);
        return;
    }
    plan_exif_segments(file, layout->segments, nullptr, plan);
    plan_xmp_segments(file, *layout, plan);
    plan_photoshop(file, *layout, plan);
    plan_between_scans(file, *layout, plan);
    std::size_t image_end = position(file, layout->image_data.data()) + *length;
    if (image_end < part.end) plan_unknown(file, image_end, part.end, true, plan);
}

InPlace plan_trailer(std::span<const std::uint8_t> file, const jpeg::Trailer& trailer) {
    InPlace plan;
    for (const auto& part : trailer.parts) {
        if (part.image)
            plan_later_image(file, part, plan);
        else
            plan_unknown(file, part.begin, part.end, true, plan);
    }
    return plan;
}

void apply(std::span<std::uint8_t> file, const InPlace& plan, bool xmp_step) {
    for (const Blank& b : plan.blanks) {
        if (b.xmp != xmp_step) continue;
        auto part = file.subspan(b.begin, b.end - b.begin);
        switch (b.kind) {
            case Blank::Kind::Exif: strip_gps_in_exif(part); break;
            case Blank::Kind::Packet: location_scan::blank_packet(part); break;
            case Blank::Kind::Spaces: std::ranges::fill(part, std::uint8_t{' '}); break;
            case Blank::Kind::Found: location_scan::blank(part, {{location_scan::Finding::Kind::Xmp, 0, part.size()}}); break;
            case Blank::Kind::Atom: location_scan::blank(part, {{location_scan::Finding::Kind::Atom, 0, part.size()}}); break;
            case Blank::Kind::Gpmf:
                location_scan::blank(part, {{location_scan::Finding::Kind::Gpmf, 0, part.size()}});
                break;
            case Blank::Kind::ExifParts: {
                Bytes block = joined_parts(file, b.parts);
                if (!strip_gps_in_exif(block)) break;
                std::size_t from = 0;
                for (const auto& [begin, end] : b.parts) {
                    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(from), end - begin,
                                file.begin() + static_cast<std::ptrdiff_t>(begin));
                    from += end - begin;
                }
                break;
            }
        }
    }
}

// The edited first image and the data after it, the multi-picture index moved with the first image.
Bytes write_with_trailer(const jpeg::Layout& layout, const jpeg::Trailer& trailer) {
    Bytes out = jpeg::write(layout);
    if (trailer.index) jpeg::move_mp_entries(out, layout, *trailer.index, trailer.begin);
    return out;
}

}  // namespace

std::optional<Bytes> extract_jpeg_exif(std::span<const std::uint8_t> file) {
    auto layout = jpeg::parse(file);
    if (!layout) return std::nullopt;
    const jpeg::Segment* seg = jpeg::find_exif(*layout);
    if (!seg) return std::nullopt;
    auto block = seg->contents.subspan(jpeg::kExifPrefix.size());
    return Bytes(block.begin(), block.end());
}

Bytes strip_gps_in_jpeg(Bytes jpeg) {
    auto layout = jpeg::parse(jpeg);
    if (!layout) return jpeg;
    const jpeg::Trailer trailer = jpeg::find_trailer(jpeg, *layout);
    InPlace plan = plan_trailer(jpeg, trailer);
    const jpeg::Segment* seg = jpeg::find_exif(*layout);
    plan_exif_segments(jpeg, layout->segments, seg, plan);
    plan_between_scans(jpeg, *layout, plan);
    apply(jpeg, plan, false);  // the layout still points into the same bytes
    if (!seg) return jpeg;
    auto src = seg->contents.subspan(jpeg::kExifPrefix.size());
    Bytes block(src.begin(), src.end());
    if (!strip_gps_in_exif(block)) return jpeg;
    // Same length as the segment it replaces, so it always fits.
    if (!jpeg::replace_exif(*layout, block)) return jpeg;
    return write_with_trailer(*layout, trailer);
}

Bytes strip_xmp_gps_in_jpeg(Bytes jpeg) {
    auto layout = jpeg::parse(jpeg);
    if (!layout) return jpeg;
    const jpeg::Trailer trailer = jpeg::find_trailer(jpeg, *layout);
    InPlace plan = plan_trailer(jpeg, trailer);
    plan_photoshop(jpeg, *layout, plan);
    plan_between_scans(jpeg, *layout, plan);
    std::vector<bool> drop = xmp_to_drop(*layout);
    apply(jpeg, plan, true);  // the layout still points into the same bytes
    if (std::ranges::find(drop, true) == drop.end()) return jpeg;
    std::vector<jpeg::Segment> kept;
    for (std::size_t i = 0; i < layout->segments.size(); ++i)
        if (!drop[i]) kept.push_back(layout->segments[i]);
    layout->segments = std::move(kept);
    return write_with_trailer(*layout, trailer);
}

std::optional<std::string> jpeg_location_left(std::span<const std::uint8_t> jpeg) {
    auto layout = jpeg::parse(jpeg);
    if (!layout) return "its JPEG segments cannot be read";
    for (const auto& s : layout->segments) {
        auto start = jpeg::exif_block_start(s);
        if (!start) continue;
        if (find_ifd_entry(s.contents.subspan(*start), IfdLocation::first(), kTagGpsIfd))
            return "its EXIF keeps a GPS directory";
        if (exif_has_location(s.contents.subspan(*start))) return "its EXIF keeps a location";
    }
    std::vector<bool> drop = xmp_to_drop(*layout);
    if (std::ranges::find(drop, true) != drop.end()) return "its XMP keeps a location";
    InPlace photoshop;
    plan_photoshop(jpeg, *layout, photoshop);
    if (!photoshop.blanks.empty()) return "its Photoshop data keeps XMP with a location";
    InPlace segments;
    plan_exif_segments(jpeg, layout->segments, nullptr, segments);
    if (std::ranges::any_of(segments.blanks, [](const Blank& b) { return b.kind == Blank::Kind::ExifParts; }))
        return "its EXIF keeps a location";
    if (!segments.blanks.empty()) return "its Photoshop or GoPro data keeps a location";
    InPlace between;
    plan_between_scans(jpeg, *layout, between);
    if (!between.blanks.empty()) return "the segments between its scans keep a location";
    InPlace after = plan_trailer(jpeg, jpeg::find_trailer(jpeg, *layout));
    if (after.unjudged) return "the data after its image cannot be checked for a location";
    if (std::ranges::any_of(after.blanks, [](const Blank& b) { return b.kind == Blank::Kind::Exif; }))
        return "the data after its image keeps a GPS directory";
    if (std::ranges::any_of(after.blanks, [](const Blank& b) { return b.kind == Blank::Kind::Atom; }))
        return "the data after its image keeps a video's location";
    if (!after.blanks.empty()) return "the data after its image keeps XMP with a location";
    return std::nullopt;
}

std::expected<Bytes, std::string> remove_location_in_jpeg(Bytes jpeg) {
    if (!jpeg::parse(jpeg)) return std::unexpected(std::string("its JPEG segments cannot be read"));
    Bytes out = strip_xmp_gps_in_jpeg(strip_gps_in_jpeg(std::move(jpeg)));
    if (auto left = jpeg_location_left(out)) return std::unexpected(std::move(*left));
    return out;
}

}  // namespace quillory::engine

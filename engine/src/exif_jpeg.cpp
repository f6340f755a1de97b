// EXIF and XMP of JPEG files: extraction and location removal through the container editor. The first
// image's segments are edited and written anew; whatever follows the image (further images of a
// multi-picture file, other data) is blanked in place, so its offsets hold.
#include <algorithm>
#include <string_view>

#include "jpeg_segments.hpp"
#include "jpeg_trailer.hpp"
#include "location_scan.hpp"
#include "photoshop_resources.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_jpeg.hpp"

namespace quillory::engine {

namespace {

constexpr std::uint8_t kApp6 = 0xE6;
constexpr std::string_view kGoProId{"GoPro\0", 6};

// One in-place blanking, at file positions.
struct Blank {
    // XmpSegments: the XMP of a JPEG image from `begin` to `end`; XmpBetweenScans: of the segments in
    // image data from `begin` to `end`. Found, Atom, Gpmf: as location_scan::blank does them.
    enum class Kind { Exif, XmpSegments, XmpBetweenScans, Photoshop, Found, Atom, Gpmf, ExifParts } kind;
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

// Photoshop resources (APP13) hold EXIF and XMP among them; their locations are blanked where they lie.
void plan_photoshop(std::span<const std::uint8_t> file, const std::vector<jpeg::Segment>& segments,
                    InPlace& plan) {
    for (const auto& s : segments) {
        if (s.marker != jpeg::kApp13 || s.contents.empty() || !photoshop::has_location(s.contents)) continue;
        std::size_t at = position(file, s.contents.data());
        plan.blanks.push_back({Blank::Kind::Photoshop, at, at + s.contents.size(), true});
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
            for (const auto& [begin, end] : photoshop::exif_with_location(s.contents))
                plan.blanks.push_back({Blank::Kind::Exif, at + begin, at + end, false});
        } else if (s.marker == kApp6 && s.starts_with(kGoProId)) {
            for (const auto& f : location_scan::find_gpmf(s.contents.subspan(kGoProId.size())))
                plan.blanks.push_back(
                    {Blank::Kind::Gpmf, at + kGoProId.size() + f.begin, at + kGoProId.size() + f.end, false});
        }
    }
}

// Segments between the scans of a progressive image (readers read them as those before the first
// scan): every removal made in place.
void plan_between_scans(std::span<const std::uint8_t> file, const jpeg::Layout& layout, InPlace& plan) {
    const std::vector<jpeg::Segment> between = jpeg::segments_between_scans(layout.image_data);
    plan_exif_segments(file, between, nullptr, plan);
    if (xmp_jpeg::has_location(between)) {
        const std::size_t at = position(file, layout.image_data.data());
        plan.blanks.push_back({Blank::Kind::XmpBetweenScans, at, at + layout.image_data.size(), true});
    }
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
    if (xmp_jpeg::has_location(layout->segments))
        plan.blanks.push_back({Blank::Kind::XmpSegments, part.begin, part.end, true});
    plan_photoshop(file, layout->segments, plan);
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
            case Blank::Kind::XmpSegments:
                if (auto layout = jpeg::parse(part)) xmp_jpeg::remove_location(part, layout->segments, true);
                break;
            case Blank::Kind::XmpBetweenScans:
                xmp_jpeg::remove_location(part, jpeg::segments_between_scans(part), true);
                break;
            case Blank::Kind::Photoshop: photoshop::remove_location(part); break;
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
    plan_photoshop(jpeg, layout->segments, plan);
    plan_between_scans(jpeg, *layout, plan);
    apply(jpeg, plan, true);  // the layout still points into the same bytes
    xmp_jpeg::Edit edit = xmp_jpeg::remove_location(jpeg, layout->segments, false);
    if (edit.replaced.empty() && edit.dropped.empty()) return jpeg;
    for (auto& [i, contents] : edit.replaced) {
        layout->storage.push_back(std::move(contents));
        layout->segments[i].contents = layout->storage.back();
    }
    std::vector<jpeg::Segment> kept;
    for (std::size_t i = 0; i < layout->segments.size(); ++i)
        if (std::ranges::find(edit.dropped, i) == edit.dropped.end()) kept.push_back(layout->segments[i]);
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
    if (xmp_jpeg::has_location(layout->segments)) return "its XMP keeps a location";
    for (const auto& s : layout->segments) {
        if (s.marker != jpeg::kApp13) continue;
        if (!photoshop::exif_with_location(s.contents).empty())
            return "its Photoshop data keeps EXIF with a location";
        if (photoshop::has_location(s.contents)) return "its Photoshop data keeps XMP with a location";
    }
    InPlace segments;
    plan_exif_segments(jpeg, layout->segments, nullptr, segments);
    if (std::ranges::any_of(segments.blanks, [](const Blank& b) { return b.kind == Blank::Kind::ExifParts; }))
        return "its EXIF keeps a location";
    if (std::ranges::any_of(segments.blanks, [](const Blank& b) { return b.kind == Blank::Kind::Gpmf; }))
        return "its GoPro data keeps GPS records";
    InPlace between;
    plan_between_scans(jpeg, *layout, between);
    if (!between.blanks.empty()) return "the segments between its scans keep a location";
    InPlace after = plan_trailer(jpeg, jpeg::find_trailer(jpeg, *layout));
    if (after.unjudged) return "the data after its image cannot be checked for a location";
    auto after_has = [&](std::initializer_list<Blank::Kind> kinds) {
        return std::ranges::any_of(after.blanks,
                                   [&](const Blank& b) { return std::ranges::find(kinds, b.kind) != kinds.end(); });
    };
    if (after_has({Blank::Kind::Exif, Blank::Kind::ExifParts}))
        return "the data after its image keeps EXIF with a location";
    if (after_has({Blank::Kind::Atom})) return "the data after its image keeps a video's location";
    if (after_has({Blank::Kind::Gpmf})) return "the data after its image keeps GoPro GPS records";
    if (after_has({Blank::Kind::Photoshop}))
        return "the data after its image keeps Photoshop data with a location";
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

// EXIF and XMP of JPEG files: extraction and location removal through the container editor.
#include <algorithm>
#include <map>
#include <string_view>

#include "exif_raw.hpp"
#include "jpeg_segments.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine {

namespace {

constexpr std::string_view kXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kXmpExtensionId{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t kGuidSize = 32;
constexpr std::size_t kChunkHeader = kXmpExtensionId.size() + kGuidSize + 4 + 4;  // id, GUID, full length, offset
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::string_view kMpfId{"MPF\0", 4};
constexpr std::uint16_t kTagMpEntry = 0xB002;
constexpr std::size_t kMpEntryBytes = 16;  // attributes, size, offset, two dependent entries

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
    if (s.marker != jpeg::kApp1 || s.starts_with(jpeg::kExifPrefix) || is_extension(s)) return std::nullopt;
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

bool has_gps_exif(const jpeg::Segment& s) {
    return s.marker == jpeg::kApp1 && s.starts_with(jpeg::kExifPrefix) &&
           find_ifd_entry(s.contents, IfdLocation::first(), kTagGpsIfd);
}

// Where the images an MPF index (APP2 "MPF\0") lists after the first begin in `file`, in file order and
// each once. Readers open each as an image of its own, with its own EXIF and XMP; phones and cameras
// store previews there. The index's offsets count from its own TIFF header.
std::vector<std::size_t> mpf_image_starts(const jpeg::Layout& layout, std::span<const std::uint8_t> file) {
    using namespace exif_raw;
    std::vector<std::size_t> starts;
    for (const auto& s : layout.segments) {
        if (s.marker != kApp2 || !s.starts_with(kMpfId)) continue;
        const auto index = s.contents.subspan(kMpfId.size());
        const auto h = read_header(index);
        const auto e = find_ifd_entry(index, IfdLocation::first(), kTagMpEntry);
        if (!h || !e || !inside(index, *e, 12)) continue;
        const std::uint64_t entries = get32(index, *e + 4, h->little) / kMpEntryBytes;
        const std::size_t first = h->base + get32(index, *e + 8, h->little);
        const std::size_t base = static_cast<std::size_t>(index.data() - file.data());
        for (std::uint64_t k = 0; k < entries && inside(index, first + k * kMpEntryBytes, kMpEntryBytes); ++k) {
            const std::uint32_t offset = get32(index, first + k * kMpEntryBytes + 8, h->little);
            if (offset != 0 && offset < file.size() - base) starts.push_back(base + offset);  // 0: the file itself
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// fn of each image the MPF index lists that is a JPEG, parsed within the bytes before the next one:
// the images do not overlap, and so no byte is walked twice however many entries the index holds.
template <typename Fn>
void for_each_mpf_image(const jpeg::Layout& layout, std::span<const std::uint8_t> file, Fn&& fn) {
    const std::vector<std::size_t> starts = mpf_image_starts(layout, file);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
        if (auto image = jpeg::parse(file.subspan(starts[i], end - starts[i]))) fn(*image);
    }
}

// The GPS of the images the MPF index lists, blanked in place: no length changes, so the index still
// finds every image.
void blank_gps_in_mpf_images(Bytes& jpeg) {
    const auto layout = jpeg::parse(jpeg);
    if (!layout) return;
    for_each_mpf_image(*layout, jpeg, [&jpeg](const jpeg::Layout& image) {
        for (const auto& s : image.segments) {
            if (!has_gps_exif(s)) continue;
            const auto at = static_cast<std::size_t>(s.contents.data() - jpeg.data()) + jpeg::kExifPrefix.size();
            strip_gps_in_exif(std::span<std::uint8_t>(jpeg.data() + at, s.contents.size() - jpeg::kExifPrefix.size()));
        }
    });
}

// Why an image the MPF index lists still holds a location, or none.
std::optional<std::string> mpf_location_left(const jpeg::Layout& layout, std::span<const std::uint8_t> file) {
    std::optional<std::string> why;
    for_each_mpf_image(layout, file, [&](const jpeg::Layout& image) {
        if (why) return;
        if (std::ranges::any_of(image.segments, has_gps_exif)) {
            why = "an image its MPF index lists keeps a GPS directory";
            return;
        }
        const std::vector<bool> drop = xmp_to_drop(image);
        if (std::ranges::find(drop, true) != drop.end()) why = "an image its MPF index lists keeps a location in its XMP";
    });
    return why;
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
    blank_gps_in_mpf_images(jpeg);  // first: the index's offsets are those of the bytes as they came
    auto layout = jpeg::parse(jpeg);
    if (!layout) return jpeg;
    const jpeg::Segment* seg = jpeg::find_exif(*layout);
    if (!seg) return jpeg;
    auto src = seg->contents.subspan(jpeg::kExifPrefix.size());
    Bytes block(src.begin(), src.end());
    if (!strip_gps_in_exif(block)) return jpeg;
    // Same length as the segment it replaces, so it always fits.
    if (!jpeg::replace_exif(*layout, block)) return jpeg;
    return jpeg::write(*layout);
}

Bytes strip_xmp_gps_in_jpeg(Bytes jpeg) {
    auto layout = jpeg::parse(jpeg);
    if (!layout) return jpeg;
    std::vector<bool> drop = xmp_to_drop(*layout);
    if (std::ranges::find(drop, true) == drop.end()) return jpeg;
    std::vector<jpeg::Segment> kept;
    for (std::size_t i = 0; i < layout->segments.size(); ++i)
        if (!drop[i]) kept.push_back(layout->segments[i]);
    layout->segments = std::move(kept);
    return jpeg::write(*layout);
}

std::optional<std::string> jpeg_location_left(std::span<const std::uint8_t> jpeg) {
    auto layout = jpeg::parse(jpeg);
    if (!layout) return "its JPEG segments cannot be read";
    if (std::ranges::any_of(layout->segments, has_gps_exif)) return "its EXIF keeps a GPS directory";
    std::vector<bool> drop = xmp_to_drop(*layout);
    if (std::ranges::find(drop, true) != drop.end()) return "its XMP keeps a location";
    return mpf_location_left(*layout, jpeg);
}

std::expected<Bytes, std::string> remove_location_in_jpeg(Bytes jpeg) {
    if (!jpeg::parse(jpeg)) return std::unexpected(std::string("its JPEG segments cannot be read"));
    Bytes out = strip_xmp_gps_in_jpeg(strip_gps_in_jpeg(std::move(jpeg)));
    if (auto left = jpeg_location_left(out)) return std::unexpected(std::move(*left));
    return out;
}

}  // namespace quillory::engine

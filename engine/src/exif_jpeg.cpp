// EXIF and XMP of JPEG files: extraction and location removal through the container editor.
#include <algorithm>
#include <string_view>

#include "jpeg_segments.hpp"
#include "quillory/engine/exif.hpp"

namespace quillory::engine {

namespace {

constexpr std::string_view kXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kXmpExtensionId{"http://ns.adobe.com/xmp/extension/\0", 35};

std::string_view as_text(std::span<const std::uint8_t> s) {
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// A GPS property of any namespace prefix: element or attribute names such as exif:GPSLatitude.
bool mentions_gps(std::string_view xml) {
    for (std::size_t at = xml.find(":GPS"); at != std::string_view::npos; at = xml.find(":GPS", at + 1)) {
        if (at == 0 || at + 4 >= xml.size()) continue;
        char before = xml[at - 1], after = xml[at + 4];
        bool name_before = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                           (before >= '0' && before <= '9') || before == '_' || before == '-' || before == '.';
        if (name_before && after >= 'A' && after <= 'Z') return true;
    }
    return false;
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
    auto is_xmp = [](const jpeg::Segment& s) { return s.marker == jpeg::kApp1 && s.starts_with(kXmpId); };
    auto is_extension = [](const jpeg::Segment& s) {
        return s.marker == jpeg::kApp1 && s.starts_with(kXmpExtensionId);
    };
    // Extended XMP continues the main packet in chunks; a property may straddle two of them.
    std::string extension;
    constexpr std::size_t kChunkHeader = 32 + 4 + 4;  // GUID, full length, offset
    for (const auto& s : layout->segments)
        if (is_extension(s) && s.contents.size() >= kXmpExtensionId.size() + kChunkHeader)
            extension += as_text(s.contents.subspan(kXmpExtensionId.size() + kChunkHeader));
    bool drop_extension = mentions_gps(extension);

    std::size_t before = layout->segments.size();
    std::erase_if(layout->segments, [&](const jpeg::Segment& s) {
        if (is_xmp(s)) return mentions_gps(as_text(s.contents.subspan(kXmpId.size())));
        return drop_extension && is_extension(s);
    });
    if (layout->segments.size() == before) return jpeg;
    return jpeg::write(*layout);
}

}  // namespace quillory::engine

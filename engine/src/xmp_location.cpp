#include "xmp_location.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>

#include "exiv2_setup.hpp"

namespace quillory::engine::xmp {

namespace {

// Every name on a property path such as "LocationCreated[1]/Iptc4xmpExt:GPSLatitude" or "?xml:lang".
bool path_names_location(std::string_view path) {
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view step = path.substr(0, slash);
        step = step.substr(0, step.find('['));
        if (!step.empty() && step.front() == '?') step.remove_prefix(1);
        if (auto colon = step.rfind(':'); colon != std::string_view::npos) step.remove_prefix(colon + 1);
        if (location_name(step)) return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

// A packet the reader cannot parse (exiv2 refuses duplicate properties, which cameras write) is judged
// by its text: it keeps its place only when no name in it could be a location, and it is plain 8-bit
// text (a UTF-16 or UTF-32 packet cannot be searched that way, so it goes).
bool unreadable_packet_may_hold_location(std::string_view packet) {
    if (packet.find('\0') != std::string_view::npos) return true;
    std::string text(packet);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"gps", "latitude", "longitude", "altitude"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

bool location_name(std::string_view local_name) {
    std::string name(local_name);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.starts_with("gps")) return true;
    for (std::string_view word : {"latitude", "longitude", "altitude"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

Verdict inspect(std::string_view packet) {
    exiv2_setup::prepare();
    Verdict v;
    try {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, std::string(packet)) != 0) {
            v.location = unreadable_packet_may_hold_location(packet);
            return v;
        }
        for (const Exiv2::Xmpdatum& d : data) {
            if (path_names_location(d.tagName())) v.location = true;
            if (d.groupName() == "xmpNote" && d.tagName() == "HasExtendedXMP") v.extended_guid = d.toString();
        }
    } catch (...) {
        v.location = unreadable_packet_may_hold_location(packet);
    }
    return v;
}

}  // namespace quillory::engine::xmp

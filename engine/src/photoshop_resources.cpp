#include "photoshop_resources.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "location_scan.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine::photoshop {

namespace {

constexpr std::string_view kApp13Id{"Photoshop 3.0\0", 14};
constexpr std::uint16_t kExif1 = 0x0422, kExif3 = 0x0423, kXmp = 0x0424;
// EXIF in resources in EXIF in resources...: no file nests them deeper than this.
constexpr int kMaxNesting = 4;
thread_local int nesting = 0;

struct Nested {
    Nested() { ++nesting; }
    ~Nested() { --nesting; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
};

struct Resource {
    std::uint16_t id = 0;
    std::size_t begin = 0, size = 0;  // its data
};

bool signature(std::span<const std::uint8_t> b, std::size_t at) {
    for (std::string_view s : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"})
        if (std::memcmp(b.data() + at, s.data(), 4) == 0) return true;
    return false;
}

// Signature, id, name (a Pascal string padded to an even length), data size, data padded to even.
// None when a resource runs past the end or something else than a resource or zero padding follows.
std::optional<std::vector<Resource>> parse(std::span<const std::uint8_t> b) {
    std::vector<Resource> out;
    std::size_t at = 0;
    while (at < b.size()) {
        if (b.size() - at < 12 || !signature(b, at)) {
            if (std::all_of(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(),
                            [](std::uint8_t c) { return c == 0; }))
                break;
            return std::nullopt;
        }
        Resource r;
        r.id = static_cast<std::uint16_t>((b[at + 4] << 8) | b[at + 5]);
        const std::size_t name = 1 + b[at + 6];
        const std::size_t size_at = at + 6 + name + (name & 1);
        if (size_at > b.size() || b.size() - size_at < 4) return std::nullopt;
        r.size = (std::size_t{b[size_at]} << 24) | (std::size_t{b[size_at + 1]} << 16) |
                 (std::size_t{b[size_at + 2]} << 8) | b[size_at + 3];
        r.begin = size_at + 4;
        if (r.size > b.size() - r.begin) return std::nullopt;
        out.push_back(r);
        at = r.begin + r.size;
        if (r.size & 1) at = std::min(at + 1, b.size());
    }
    return out;
}

std::span<const std::uint8_t> after_id(std::span<const std::uint8_t> b) {
    if (b.size() >= kApp13Id.size() && std::memcmp(b.data(), kApp13Id.data(), kApp13Id.size()) == 0)
        return b.subspan(kApp13Id.size());
    return b;
}

bool resource_has_location(std::uint16_t id, std::span<const std::uint8_t> data) {
    if (id == kExif1 || id == kExif3) return exif_has_location(data);
    if (id == kXmp) return xmp::inspect({reinterpret_cast<const char*>(data.data()), data.size()}).location;
    return false;
}

}  // namespace

bool has_location(std::span<const std::uint8_t> resources) {
    if (nesting >= kMaxNesting) return std::ranges::any_of(resources, [](std::uint8_t c) { return c != 0; });
    Nested guard;
    auto b = after_id(resources);
    auto list = parse(b);
    if (!list) {
        auto found = location_scan::find(b, false);
        return !found || !found->empty();
    }
    return std::ranges::any_of(
        *list, [&](const Resource& r) { return resource_has_location(r.id, b.subspan(r.begin, r.size)); });
}

bool remove_location(std::span<std::uint8_t> resources) {
    if (nesting >= kMaxNesting) {
        const bool any = std::ranges::any_of(resources, [](std::uint8_t c) { return c != 0; });
        std::ranges::fill(resources, std::uint8_t{0});
        return any;
    }
    Nested guard;
    const std::size_t skip = resources.size() - after_id(resources).size();
    auto b = resources.subspan(skip);
    auto list = parse(b);
    if (!list) {
        auto found = location_scan::find(b, false);
        if (!found || found->empty()) return false;
        location_scan::blank(b, *found);
        return true;
    }
    bool changed = false;
    for (const Resource& r : *list) {
        auto data = b.subspan(r.begin, r.size);
        if (!resource_has_location(r.id, data)) continue;
        if (r.id == kXmp)
            changed = xmp::remove_location_in_place(data) || changed;
        else
            changed = strip_gps_in_exif(data) || changed;
    }
    return changed;
}

}  // namespace quillory::engine::photoshop

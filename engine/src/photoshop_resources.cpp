/*
 * Walks a list of Photoshop image resources to find location data in their EXIF and XMP blocks and
 * in stray bytes between them, then reports it or blanks it in the buffer without moving anything.
 * parse splits the bytes after an optional APP13 identifier into resources and leftover regions.
 * Each public function checks EXIF blocks through the EXIF code, XMP blocks through the XMP
 * inspector and leftovers through a location scan. A per-thread nesting counter and the EXIF
 * NestedBudget bound recursion through nested EXIF, and past either limit any nonzero byte is
 * treated as possible location.
 */
#include "photoshop_resources.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "exif_raw.hpp"
#include "location_scan.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine::photoshop {

namespace {

// The identifier is 14 bytes with its terminating NUL, hence the explicit length.
constexpr std::string_view kApp13Id{"Photoshop 3.0\0", 14};
constexpr std::uint16_t kExif1 = 0x0422, kExif3 = 0x0423, kXmp = 0x0424;
// EXIF in resources in EXIF in resources...: no file nests them deeper than this.
constexpr int kMaxNesting = 4;
// Depth of these functions' calls on the current thread, raised and lowered by Nested guards.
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

// The caller ensures four bytes remain at `at`.
bool signature(std::span<const std::uint8_t> b, std::size_t at) {
    for (std::string_view s : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"})
        if (std::memcmp(b.data() + at, s.data(), 4) == 0) return true;
    return false;
}

// Signature, id, name (a Pascal string padded to an even length), data size, data padded to even; none
// when there is no whole resource at `at`.
std::optional<Resource> resource_at(std::span<const std::uint8_t> b, std::size_t at) {
    // Twelve bytes is the smallest resource: signature, id, two name bytes, four size bytes.
    // Example: a name length byte of 0 makes the name field 2 bytes with padding and puts the size
    // at at+8; a length of 3 makes it 4 bytes and puts the size at at+10.
    if (b.size() - at < 12 || !signature(b, at)) return std::nullopt;
    Resource r;
    r.id = static_cast<std::uint16_t>((b[at + 4] << 8) | b[at + 5]);
    const std::size_t name = 1 + b[at + 6];
    const std::size_t size_at = at + 6 + name + (name & 1);
    if (size_at > b.size() || b.size() - size_at < 4) return std::nullopt;
    r.size = (std::size_t{b[size_at]} << 24) | (std::size_t{b[size_at + 1]} << 16) |
             (std::size_t{b[size_at + 2]} << 8) | b[size_at + 3];
    r.begin = size_at + 4;
    // The data must fit, but its pad byte after odd-sized data may be missing; parse clamps past
    // it.
    if (r.size > b.size() - r.begin) return std::nullopt;
    return r;
}

bool any_nonzero(std::span<const std::uint8_t> b) {
    return std::ranges::any_of(b, [](std::uint8_t c) { return c != 0; });
}

struct Parsed {
    std::vector<Resource> resources;
    std::vector<std::pair<std::size_t, std::size_t>> other;  // bytes in no resource, zero padding left out
};

// Resources one after the other, as readers take them; past bytes that are not one, the walk goes on at
// the next "8BIM", so a list behind a header or after a broken resource is read too.
Parsed parse(std::span<const std::uint8_t> b) {
    Parsed out;
    const std::string_view text{reinterpret_cast<const char*>(b.data()), b.size()};
    // Leftover regions of only zero bytes count as padding and are not recorded.
    auto other = [&](std::size_t begin, std::size_t end) {
        if (any_nonzero(b.subspan(begin, end - begin))) out.other.emplace_back(begin, end);
    };
    std::size_t at = 0, gap = 0;
    while (at < b.size()) {
        if (auto r = resource_at(b, at)) {
            if (gap < at) other(gap, at);
            out.resources.push_back(*r);
            // Continues after the data and its pad byte, clamped to the end.
            at = std::min(r->begin + r->size + (r->size & 1), b.size());
            gap = at;
            continue;
        }
        // From a position that is not a resource the walk jumps only to the next 8BIM, so the
        // other signatures are recognised only at the start or directly after a resource.
        at = text.find("8BIM", at + 1);
        if (at == std::string_view::npos) break;
    }
    if (gap < b.size()) other(gap, b.size());
    return out;
}

std::span<const std::uint8_t> after_id(std::span<const std::uint8_t> b) {
    if (b.size() >= kApp13Id.size() && std::memcmp(b.data(), kApp13Id.data(), kApp13Id.size()) == 0)
        return b.subspan(kApp13Id.size());
    return b;
}

bool is_exif(std::uint16_t id) { return id == kExif1 || id == kExif3; }

bool resource_has_location(std::uint16_t id, std::span<const std::uint8_t> data) {
    if (is_exif(id)) return exif_has_location(data);
    if (id == kXmp) return xmp::inspect({reinterpret_cast<const char*>(data.data()), data.size()}).location;
    return false;
}

}  // namespace

bool has_location(std::span<const std::uint8_t> resources) {
    exif_raw::NestedBudget level;
    // At the depth limit or with the budget spent, any nonzero byte counts as location.
    if (nesting >= kMaxNesting || level.spent()) return any_nonzero(resources);
    Nested guard;
    auto b = after_id(resources);
    const Parsed list = parse(b);
    for (const Resource& r : list.resources)
        if (resource_has_location(r.id, b.subspan(r.begin, r.size))) return true;
    return std::ranges::any_of(list.other, [&](const auto& o) {
        auto found = location_scan::find(b.subspan(o.first, o.second - o.first), false);
        // A scan that fails counts as holding a location, as does one that finds any.
        return !found || !found->empty();
    });
}

std::vector<std::pair<std::size_t, std::size_t>> exif_with_location(std::span<const std::uint8_t> resources) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    exif_raw::NestedBudget level;
    if (nesting >= kMaxNesting || level.spent()) {
        if (any_nonzero(resources)) out.emplace_back(0, resources.size());
        return out;
    }
    Nested guard;
    auto b = after_id(resources);
    // Offsets are shifted back past the identifier so they index `resources` itself.
    const std::size_t skip = resources.size() - b.size();
    for (const Resource& r : parse(b).resources)
        if (is_exif(r.id) && exif_has_location(b.subspan(r.begin, r.size)))
            out.emplace_back(skip + r.begin, skip + r.begin + r.size);
    return out;
}

bool remove_location(std::span<std::uint8_t> resources) {
    exif_raw::NestedBudget level;
    // Past the limits everything is zeroed, reporting a change only if a nonzero byte was there.
    if (nesting >= kMaxNesting || level.spent()) {
        const bool any = any_nonzero(resources);
        std::ranges::fill(resources, std::uint8_t{0});
        return any;
    }
    Nested guard;
    const std::size_t skip = resources.size() - after_id(resources).size();
    auto b = resources.subspan(skip);
    const Parsed list = parse(b);
    bool changed = false;
    for (const Resource& r : list.resources) {
        auto data = b.subspan(r.begin, r.size);
        if (!resource_has_location(r.id, data)) continue;
        if (r.id == kXmp)
            changed = xmp::remove_location_in_place(data) || changed;
        else
            changed = strip_gps_in_exif(data) || changed;
    }
    // Leftover regions are blanked only where the scan found something; a failed scan leaves them
    // as they are.
    for (const auto& [begin, end] : list.other) {
        auto part = b.subspan(begin, end - begin);
        auto found = location_scan::find(part, false);
        if (!found || found->empty()) continue;
        location_scan::blank(part, *found);
        changed = true;
    }
    return changed;
}

}  // namespace quillory::engine::photoshop

/*
 * Finds what follows the first image's EOI and keeps the multi-picture index right after the head
 * is rewritten. find_trailer uses image_data_length to find where the first image ends, and
 * find_index reads the APP2 MPF index. listed_images turns that index into non-overlapping spans.
 * The rest is cut into images found by their SOI and parsed to their EOI, and gaps between them.
 * move_mp_entries works on the written output: it finds the same APP2 segment in the edited layout
 * by its contents pointer, then shifts the index's sizes and offsets by how far the head and the
 * first image moved.
 */
#include "jpeg_trailer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "exif_raw.hpp"
#include "quillory/engine/exif.hpp"

namespace quillory::engine::jpeg {

namespace {

// The explicit length keeps the NUL as part of the identifier.
constexpr std::string_view kMpfId{"MPF\0", 4};
constexpr std::uint16_t kTagMpEntry = 0xB002;
// Each entry holds the image size at +4 and its offset at +8.
constexpr std::size_t kEntrySize = 16;
// Appended images tried in one trailer; each try reads the image to its end.
constexpr int kMaxImageTries = 64;

// Meaningful only when `inner` lies inside `file`; callers check this before they call it.
std::size_t position(std::span<const std::uint8_t> file, std::span<const std::uint8_t> inner) {
    return static_cast<std::size_t>(inner.data() - file.data());
}

// SOI followed by the 0xFF of a next marker; three bytes must remain.
bool starts_image(std::span<const std::uint8_t> file, std::size_t at) {
    return file.size() - at >= 3 && file[at] == 0xFF && file[at + 1] == 0xD8 && file[at + 2] == 0xFF;
}

// Only the first in-file APP2 "MPF\0" segment is used. Segments held in the layout's storage fail
// the pointer test and are skipped. After the identifier comes a TIFF header. The MP entry tag's
// count field (+4) is the byte size of the entries, and its value field (+8) is their offset from
// that header.
std::optional<MpIndex> find_index(std::span<const std::uint8_t> file, const Layout& layout) {
    for (const Segment& s : layout.segments) {
        if (s.marker != kApp2 || !s.starts_with(kMpfId) || s.contents.data() < file.data() ||
            s.contents.data() >= file.data() + file.size())
            continue;
        auto block = s.contents.subspan(kMpfId.size());
        auto h = exif_raw::read_header(block);
        // A malformed first MPF segment ends the search; later ones are not tried.
        if (!h) return std::nullopt;
        auto e = find_ifd_entry(block, IfdLocation::first(), kTagMpEntry);
        if (!e || !exif_raw::inside(block, *e, 12)) return std::nullopt;
        std::uint32_t bytes = exif_raw::get32(block, *e + 4, h->little);
        std::uint32_t at = exif_raw::get32(block, *e + 8, h->little);
        // The byte size must be a whole number of 16-byte entries that lie inside the block.
        // Example: 48 bytes give 3 entries.
        if (bytes < kEntrySize || bytes % kEntrySize != 0 || !exif_raw::inside(block, at, bytes)) return std::nullopt;
        return MpIndex{s.contents.data(), position(file, block), position(file, block) + at,
                       bytes / static_cast<std::uint32_t>(kEntrySize), h->little};
    }
    return std::nullopt;
}

// The later images the index lists, inside the file after the first image, without overlaps.
std::vector<TrailerPart> listed_images(std::span<const std::uint8_t> file, const MpIndex& index, std::size_t begin) {
    std::vector<TrailerPart> out;
    // Entry 0 is the first image itself, so reading starts at 1.
    for (std::uint32_t k = 1; k < index.count; ++k) {
        std::size_t entry = index.entries + kEntrySize * k;
        std::uint32_t size = exif_raw::get32(file, entry + 4, index.little);
        std::uint32_t offset = exif_raw::get32(file, entry + 8, index.little);
        if (size == 0 || offset == 0) continue;
        // Offsets count from the TIFF header's file position.
        std::size_t at = index.header + offset;
        // A listed image must start at or after the first image's end, fit in the file, and begin
        // with an SOI.
        if (at < begin || at > file.size() || file.size() - at < size || !starts_image(file, at)) continue;
        out.push_back({at, at + size, true});
    }
    // After sorting by start, an entry that overlaps the last kept one is dropped. Example:
    // [100,300) and [200,400) keep only the first.
    std::ranges::sort(out, {}, &TrailerPart::begin);
    std::vector<TrailerPart> kept;
    for (const TrailerPart& p : out)
        if (kept.empty() || p.begin >= kept.back().end) kept.push_back(p);
    return kept;
}

// End of the JPEG image that starts at `at` and lies before `limit`, or none.
std::optional<std::size_t> image_end(std::span<const std::uint8_t> file, std::size_t at, std::size_t limit) {
    // Parsing stops at `limit`, so an appended image cannot run into the next listed one.
    auto bytes = file.subspan(at, limit - at);
    auto layout = parse(bytes);
    if (!layout) return std::nullopt;
    auto length = image_data_length(layout->image_data);
    if (!length) return std::nullopt;
    return position(file, layout->image_data) + *length;
}

// Returns the first FF D8 FF before `limit`, or `limit` when there is none. Cutting the file at
// `limit` keeps starts_image from reading past it.
std::size_t next_image_start(std::span<const std::uint8_t> file, std::size_t from, std::size_t limit) {
    for (std::size_t at = from; at < limit;) {
        const void* ff = std::memchr(file.data() + at, 0xFF, limit - at);
        if (!ff) return limit;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - file.data());
        if (starts_image(file.first(limit), at)) return at;
        ++at;
    }
    return limit;
}

}  // namespace

// When the first image never reaches EOI, begin is the file size and there are no parts.
Trailer find_trailer(std::span<const std::uint8_t> file, const Layout& layout) {
    Trailer t;
    t.begin = file.size();
    auto length = image_data_length(layout.image_data);
    if (!length || layout.image_data.data() < file.data()) return t;
    t.begin = position(file, layout.image_data) + *length;
    t.index = find_index(file, layout);
    std::vector<TrailerPart> listed;
    if (t.index) listed = listed_images(file, *t.index, t.begin);

    std::size_t next = 0;  // the next listed image
    int tries = 0;
    for (std::size_t at = t.begin; at < file.size();) {
        while (next < listed.size() && listed[next].begin < at) ++next;
        if (next < listed.size() && listed[next].begin == at) {
            t.parts.push_back(listed[next]);
            at = listed[next++].end;
            continue;
        }
        const std::size_t limit = next < listed.size() ? listed[next].begin : file.size();
        // At most kMaxImageTries SOI positions are parsed. Once they are used up, the rest up to
        // the next listed image becomes one gap without further searching.
        if (starts_image(file, at) && tries++ < kMaxImageTries) {
            if (auto end = image_end(file, at, limit)) {
                t.parts.push_back({at, *end, true});
                at = *end;
                continue;
            }
        }
        // A gap runs to the next SOI-like bytes, or to the limit. Example: text followed by an
        // appended JPEG yields a gap part for the text, then an image part.
        std::size_t gap_end = tries < kMaxImageTries ? next_image_start(file, at + 1, limit) : limit;
        t.parts.push_back({at, gap_end, false});
        at = gap_end;
    }
    return t;
}

// Starts at 2 for SOI and sums segment lengths the way written_head_length does until it meets the
// MPF segment. It then adds that segment's FF, marker, length and the 4-byte identifier, which
// gives the TIFF header's position in `out`.
void move_mp_entries(std::span<std::uint8_t> out, const Layout& written, const MpIndex& old_index,
                     std::size_t old_first_length) {
    std::size_t at = 2;
    bool found = false;
    for (const Segment& s : written.segments) {
        if (s.contents.data() == old_index.contents) {
            found = true;
            at += 4 + kMpfId.size();
            break;
        }
        at += s.standalone ? 2 : 4 + s.contents.size();
    }
    auto length = image_data_length(written.image_data);
    if (!found || !length) return;
    // How far the TIFF header moved. The entries moved by the same amount.
    const std::int64_t header_shift = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(old_index.header);
    // The change in the first image's length: new head plus image data up to EOI, minus the old
    // length.
    const std::int64_t length_change = static_cast<std::int64_t>(written_head_length(written) + *length) -
                                       static_cast<std::int64_t>(old_first_length);
    const std::size_t entries = static_cast<std::size_t>(static_cast<std::int64_t>(old_index.entries) + header_shift);
    if (!exif_raw::inside(out, entries, kEntrySize * std::size_t{old_index.count})) return;
    // A result outside the 32-bit range gives none, and that entry is left as it was.
    auto shifted = [](std::uint32_t v, std::int64_t by) -> std::optional<std::uint32_t> {
        std::int64_t r = std::int64_t{v} + by;
        if (r < 0 || r > std::int64_t{UINT32_MAX}) return std::nullopt;
        return static_cast<std::uint32_t>(r);
    };
    for (std::uint32_t k = 0; k < old_index.count; ++k) {
        std::size_t entry = entries + kEntrySize * k;
        std::uint32_t size = exif_raw::get32(out, entry + 4, old_index.little);
        std::uint32_t offset = exif_raw::get32(out, entry + 8, old_index.little);
        if (offset == 0) {
            // The first image: its size, when it is listed as all of it.
            if (k == 0 && size == old_first_length)
                if (auto v = shifted(size, length_change)) exif_raw::put32(out, entry + 4, old_index.little, *v);
            continue;
        }
        // Entries that point inside the old first image are not shifted.
        if (old_index.header + offset < old_first_length) continue;  // not after the first image
        // An image's file position moves by length_change, and its offset counts from a header
        // that moved by header_shift. Example: EXIF growing by 100 bytes before the MPF segment
        // leaves the offsets unchanged; growing by 100 bytes after it adds 100 to each offset.
        if (auto v = shifted(offset, length_change - header_shift)) exif_raw::put32(out, entry + 8, old_index.little, *v);
    }
}

}  // namespace quillory::engine::jpeg

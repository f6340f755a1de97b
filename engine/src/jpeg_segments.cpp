/*
 * Splits a JPEG file into the marker segments before its first scan and the image data from there
 * on, lets the EXIF APP1 segment be swapped, and writes the result back. parse builds a Layout
 * whose segment contents are spans into the caller's bytes. replace_exif adds its new contents to
 * layout.storage, so a segment points into either the input or the storage. write reassembles SOI,
 * the segments and the untouched image data. image_data_length and segments_between_scans share
 * walk_image_data, which uses entropy_end to step over the coded data while it looks for EOI.
 */
#include "jpeg_segments.hpp"

#include <algorithm>
#include <cstring>

namespace quillory::engine::jpeg {

// False when the contents are shorter than the prefix, so memcmp never reads past the span.
bool Segment::starts_with(std::string_view prefix) const {
    return contents.size() >= prefix.size() && std::memcmp(contents.data(), prefix.data(), prefix.size()) == 0;
}

namespace {

// Markers that carry no length field.
bool is_standalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// The explicit length keeps the trailing NUL in the prefix, which a plain literal would drop.
bool is_jfif_app0(const Segment& s) { return s.marker == kApp0 && s.starts_with(std::string_view{"JFIF\0", 5}); }

// Only the exact six-byte "Exif\0\0" lead counts here; exif_block_start accepts looser leads.
bool is_exif_app1(const Segment& s) { return s.marker == kApp1 && s.starts_with(kExifPrefix); }

}  // namespace

// Fails unless the file begins with SOI (FF D8). Otherwise it reads segment after segment until
// SOS or EOI, which starts image_data.
std::optional<Layout> parse(std::span<const std::uint8_t> file) {
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
    Layout out;
    std::size_t pos = 2;
    for (;;) {
        // Bytes that end right after a segment give an empty image_data at the end, not a failure.
        if (pos >= file.size()) {
            out.image_data = file.subspan(file.size());
            return out;
        }
        // As decoders do: stray bytes before a marker are passed over, 0xFF fill bytes run into it,
        // and 0xFF 0x00 is no marker.
        std::size_t m = pos;
        // Example: from "12 FF FF 00 FF E1", 0x12 is skipped and the FF run stops at 00. That is a
        // stuffed zero, so the search goes on and finds marker E1. A run of FF that reaches the
        // end leaves no marker, and parsing fails.
        for (;;) {
            while (m < file.size() && file[m] != 0xFF) ++m;
            while (m < file.size() && file[m] == 0xFF) ++m;
            if (m >= file.size()) return std::nullopt;
            if (file[m] != 0x00) break;
            ++m;
        }
        std::uint8_t marker = file[m];
        // image_data begins at the 0xFF just before the marker byte, so write reproduces the
        // marker. Fill bytes before it are dropped.
        if (marker == kSos || marker == 0xD9) {
            out.image_data = file.subspan(m - 1);
            return out;
        }
        // Kept with empty contents and standalone set, so write emits only FF and the marker.
        if (is_standalone(marker)) {
            out.segments.push_back({marker, {}, true});
            pos = m + 1;
            continue;
        }
        // The marker byte and the two length bytes must all be present.
        if (file.size() - m < 3) return std::nullopt;
        // Big-endian length that counts its own two bytes. Example: FF E1 00 10 gives len 16, 14
        // bytes of contents from m+3, and the next marker search starts at m+17.
        std::size_t len = (std::size_t{file[m + 1]} << 8) | file[m + 2];
        // The right-hand test checks that the whole segment, counted from its length field, fits
        // in the file.
        if (len < 2 || file.size() - (m + 1) < len) return std::nullopt;
        out.segments.push_back({marker, file.subspan(m + 3, len - 2)});
        pos = m + 1 + len;
    }
}

// Tries leads of 4 down to 0 bytes. Each needs 6 bytes: "exif\0" with its letters in any case,
// then one byte of any value. Returns the offset just past those 6 bytes. Example: contents
// "Exif\0\0II*…" fail at leads 4 to 1 and match at 0, giving 6.
std::optional<std::size_t> exif_block_start(const Segment& s) {
    if (s.marker != kApp1) return std::nullopt;
    auto lower = [](std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; };
    for (std::size_t skip = 5; skip-- > 0;) {  // the longest lead first, as readers match it
        if (s.contents.size() < skip + 6) continue;
        const auto at = s.contents.subspan(skip);
        if (lower(at[0]) == 'e' && lower(at[1]) == 'x' && lower(at[2]) == 'i' && lower(at[3]) == 'f' &&
            at[4] == 0)
            return skip + 6;
    }
    return std::nullopt;
}

const Segment* find_exif(const Layout& layout) {
    for (const auto& s : layout.segments)
        if (is_exif_app1(s)) return &s;
    return nullptr;
}

bool replace_exif(Layout& layout, std::span<const std::uint8_t> block) {
    // The 6-byte prefix plus the block must fit one segment, so its length (contents + 2) stays
    // within 16 bits. The check runs before any change, so a refusal leaves the layout as it was.
    if (block.size() > kMaxSegmentContents - kExifPrefix.size()) return false;
    Bytes contents(kExifPrefix.begin(), kExifPrefix.end());
    contents.insert(contents.end(), block.begin(), block.end());
    std::erase_if(layout.segments, is_exif_app1);
    layout.storage.push_back(std::move(contents));
    // The span refers to the Bytes just stored in the layout, so the layout owns the inserted
    // contents.
    Segment seg{kApp1, layout.storage.back(), false};
    auto at = layout.segments.begin();
    // A JFIF APP0 keeps its place only when it is the first segment; otherwise the EXIF goes right
    // after SOI.
    if (at != layout.segments.end() && is_jfif_app0(*at)) ++at;
    layout.segments.insert(at, seg);
    return true;
}

// 2 for SOI, 2 for a standalone marker, and 4 (FF, marker, two length bytes) plus the contents for
// any other segment. Example: one APP1 with 100 bytes of contents gives 2 + 104 = 106.
std::size_t written_head_length(const Layout& layout) {
    std::size_t total = 2;
    for (const auto& s : layout.segments) total += s.standalone ? 2 : 4 + s.contents.size();
    return total;
}

Bytes write(const Layout& layout) {
    std::size_t total = written_head_length(layout) + layout.image_data.size();
    Bytes out;
    // The exact size is known beforehand, so the output buffer is allocated once.
    out.reserve(total);
    out.push_back(0xFF);
    out.push_back(0xD8);
    for (const auto& s : layout.segments) {
        out.push_back(0xFF);
        out.push_back(s.marker);
        if (s.standalone) continue;
        std::size_t len = s.contents.size() + 2;
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(len));
        out.insert(out.end(), s.contents.begin(), s.contents.end());
    }
    out.insert(out.end(), layout.image_data.begin(), layout.image_data.end());
    return out;
}

namespace {

// Position of the marker that ends entropy-coded data from `at`: a 0xFF that is not a stuffed zero or a
// restart marker. None at the end of the data.
std::optional<std::size_t> entropy_end(std::span<const std::uint8_t> d, std::size_t at) {
    // memchr jumps to each 0xFF. Stuffed zeros (FF 00) and restart markers (FF D0 to D7) are
    // stepped over two bytes at a time. Example: "12 FF 00 34 FF D0 56 FF D9" searched from 0
    // gives 7. A 0xFF as the last byte gives none.
    while (at < d.size()) {
        const void* ff = std::memchr(d.data() + at, 0xFF, d.size() - at);
        if (!ff) return std::nullopt;
        std::size_t i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - d.data());
        if (i + 1 >= d.size()) return std::nullopt;
        std::uint8_t next = d[i + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at = i + 2;
            continue;
        }
        return i;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The walk of image_data_length, handing each segment to `each`; the length up to EOI or none.
template <class Each>
std::optional<std::size_t> walk_image_data(std::span<const std::uint8_t> d, Each each) {
    // The image data must begin with a marker. A byte other than 0xFF where a marker is due ends
    // the walk with none.
    std::size_t pos = 0;
    while (pos < d.size()) {
        if (d[pos] != 0xFF) return std::nullopt;
        std::size_t m = pos + 1;
        while (m < d.size() && d[m] == 0xFF) ++m;  // fill bytes
        if (m >= d.size()) return std::nullopt;
        std::uint8_t marker = d[m];
        // The returned length includes the EOI marker itself.
        if (marker == 0xD9) return m + 1;
        // A stray FF 00 is passed over here like a standalone marker.
        if (is_standalone(marker) || marker == 0x00) {
            pos = m + 1;
            continue;
        }
        if (d.size() - m < 3) return std::nullopt;
        std::size_t len = (std::size_t{d[m + 1]} << 8) | d[m + 2];
        if (len < 2 || d.size() - (m + 1) < len) return std::nullopt;
        if (marker != kSos) each(Segment{marker, d.subspan(m + 3, len - 2), false});
        pos = m + 1 + len;
        // After an SOS header, the entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart. That marker may be a table segment between progressive
        // scans, handed to `each`, or EOI.
        if (marker == kSos) {
            auto next = entropy_end(d, pos);
            if (!next) return std::nullopt;
            pos = *next;
        }
    }
    // Data that ends without EOI gives none.
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> image_data_length(std::span<const std::uint8_t> image_data) {
    return walk_image_data(image_data, [](const Segment&) {});
}

// The walk's length is discarded, so on broken data the segments read before the break are still
// returned.
std::vector<Segment> segments_between_scans(std::span<const std::uint8_t> image_data) {
    std::vector<Segment> out;
    walk_image_data(image_data, [&](const Segment& s) { out.push_back(s); });
    return out;
}

}  // namespace quillory::engine::jpeg

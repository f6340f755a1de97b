// Test fixture: a multi-picture JPEG (CIPA MP format) made of whole JPEG files: an APP2 "MPF" MP index
// placed in the first, the others appended after it. Entry offsets count from the index's TIFF header, as
// cameras write them. Shared by the engine and the export tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace multi_picture_fixture {

using Bytes = std::vector<std::uint8_t>;

// Position just after the first `n` segments that follow SOI.
inline std::size_t after_segments(const Bytes& jpeg, int n) {
    std::size_t at = 2;
    for (int k = 0; k < n && at + 4 <= jpeg.size(); ++k) at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    return at;
}

// `first` with the index inserted at byte `index_at` (a segment boundary), then `later`.
inline Bytes join(Bytes first, std::size_t index_at, const std::vector<Bytes>& later) {
    auto le32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto le16 = [](Bytes& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const std::uint32_t n = static_cast<std::uint32_t>(later.size() + 1);
    const std::uint32_t entries = 8 + 2 + 3 * 12 + 4;  // after the header and an IFD of three entries
    Bytes seg{0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0};
    const std::size_t tiff = seg.size();
    seg.resize(tiff + entries + 16 * n, 0);
    const std::size_t len = seg.size() - 2;
    seg[2] = static_cast<std::uint8_t>(len >> 8);
    seg[3] = static_cast<std::uint8_t>(len);
    seg[tiff] = seg[tiff + 1] = 'I';
    le16(seg, tiff + 2, 42);
    le32(seg, tiff + 4, 8);
    le16(seg, tiff + 8, 3);
    auto entry = [&](std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        le16(seg, tiff + at, tag);
        le16(seg, tiff + at + 2, type);
        le32(seg, tiff + at + 4, count);
        le32(seg, tiff + at + 8, value);
    };
    entry(10, 0xB000, 7, 4, 0x30303130);  // MPFVersion "0100"
    entry(22, 0xB001, 4, 1, n);           // NumberOfImages
    entry(34, 0xB002, 7, 16 * n, entries);  // MPEntry
    first.insert(first.begin() + static_cast<std::ptrdiff_t>(index_at), seg.begin(), seg.end());
    const std::size_t header = index_at + tiff, table = header + entries;
    le32(first, table, 0x030000);  // baseline primary image
    le32(first, table + 4, static_cast<std::uint32_t>(first.size()));
    std::size_t at = first.size();
    for (std::size_t k = 0; k < later.size(); ++k) {
        const std::size_t e = table + 16 * (k + 1);
        le32(first, e, 0x010002);  // large thumbnail
        le32(first, e + 4, static_cast<std::uint32_t>(later[k].size()));
        le32(first, e + 8, static_cast<std::uint32_t>(at - header));
        at += later[k].size();
    }
    for (const Bytes& b : later) first.insert(first.end(), b.begin(), b.end());
    return first;
}

}  // namespace multi_picture_fixture

/*
 * Finds and strips location data in the XMP of a JPEG whose segments are already split into
 * jpeg::Segment views over the file bytes. main_packet picks main packets out of APP1 segments,
 * and extensions groups extended-XMP chunks by GUID and joins them by offset; both feed
 * xmp::inspect for has_location. remove_location handles extensions first and records which GUIDs
 * were renamed or removed, and only then walks the main packets, because each main packet's
 * HasExtendedXMP value must follow that outcome. Changes that keep a length are written straight
 * into `bytes`; any others are reported in the returned Edit as replaced or dropped segment
 * indexes.
 */
#include "xmp_jpeg.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "byte_reading.hpp"
#include "xmp_location.hpp"

namespace quillory::engine::xmp_jpeg {

namespace {

// Both ids count their terminating NUL in the view's size (29 and 35), so starts_with also tests
// the separator byte and the payload begins right after it.
constexpr std::string_view kXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kXmpExtensionId{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t kGuidSize = 32;
// 35 + 32 + 4 + 4 = 75 bytes before a chunk's payload. is_extension requires at least this much,
// so the big32 reads and subspan(kChunkHeader) below stay inside the segment.
constexpr std::size_t kChunkHeader =
    kXmpExtensionId.size() + kGuidSize + 4 + 4;  // id, GUID, full length, offset

using bytes::as_text;
using bytes::big32;

bool is_extension(const jpeg::Segment& s) {
    return s.marker == jpeg::kApp1 && s.starts_with(kXmpExtensionId) && s.contents.size() >= kChunkHeader;
}

// The main packet of an XMP segment, or none. Readers also take APP1 segments with a non-standard
// header as XMP ("XMP\0...", or a packet without any header), so those count too.
std::optional<std::string_view> main_packet(const jpeg::Segment& s) {
    // Exif segments are excluded whether they carry the standard prefix or have an Exif block
    // found elsewhere in them. Extension chunks are left to extensions(), so no segment is read
    // both ways.
    if (s.marker != jpeg::kApp1 || s.starts_with(jpeg::kExifPrefix) || jpeg::exif_block_start(s) ||
        s.starts_with(kXmpExtensionId))
        return std::nullopt;
    if (s.starts_with(kXmpId)) return as_text(s.contents.subspan(kXmpId.size()));
    std::string_view text = as_text(s.contents);
    // Without the standard id, the text counts as XMP when it opens with "http" or "XMP\0", or
    // contains an exif element or a packet wrapper. The packet starts at the first '<'. A text
    // with no '<' gives an empty but present packet, which parses to no elements and so holds no
    // location.
    bool looks_xmp = text.starts_with("http") || text.starts_with(std::string_view{"XMP\0", 4}) ||
                     text.find("<exif:") != std::string_view::npos ||
                     text.find("<?xpacket") != std::string_view::npos;
    if (!looks_xmp) return std::nullopt;
    auto open = text.find('<');
    return open == std::string_view::npos ? std::string_view{} : text.substr(open);
}

// Locates one chunk: the index of its segment, so remove_location can write or drop it, and its
// stated offset into the joined packet.
struct Chunk {
    std::size_t segment = 0;
    std::uint32_t offset = 0;
};

// Extended XMP: one packet in chunks that readers put together by offset. Chunks that do not fit their
// stated length, or that together hold less than it, leave it broken: then it is judged as its chunks
// come, in file order, so no packet is made larger than its chunks, and all of them together take no
// more than the file.
struct Extension {
    // The chunks joined by offset, with spaces where none wrote. For a broken extension, after
    // extensions() returns, it holds as_found instead.
    std::string packet;
    std::string as_found;  // every chunk in file order
    std::vector<Chunk> chunks;
    bool broken = false;
};

// Two passes. The first concatenates every chunk's payload per GUID, so the second can refuse any
// stated full length larger than all of that GUID's chunks together. For example, chunks of 60000
// and 5000 bytes at offsets 0 and 60000 with full 65000 fill the packet exactly, while a full of
// 70000 marks the extension broken.
std::map<std::string, Extension> extensions(const std::vector<jpeg::Segment>& segments) {
    std::map<std::string, Extension> parts;
    // The 32 bytes after the id, taken as text, are the map key. They are never empty, because
    // is_extension guarantees the whole header is present.
    auto guid_of = [](const jpeg::Segment& s) {
        return std::string(as_text(s.contents.subspan(kXmpExtensionId.size(), kGuidSize)));
    };
    for (const auto& s : segments)
        if (is_extension(s)) parts[guid_of(s)].as_found += as_text(s.contents.subspan(kChunkHeader));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (!is_extension(s)) continue;
        Extension& a = parts[guid_of(s)];
        const std::uint32_t full = big32(s.contents, kXmpExtensionId.size() + kGuidSize);
        const std::uint32_t offset = big32(s.contents, kXmpExtensionId.size() + kGuidSize + 4);
        // Every chunk is recorded, even after a break, so remove_location can reach each of them.
        a.chunks.push_back({i, offset});
        if (a.broken) continue;
        auto chunk = as_text(s.contents.subspan(kChunkHeader));
        // A chunk breaks the extension in three cases: the full length exceeds all its chunks, it
        // disagrees with the length an earlier chunk set, or the chunk would run past it. `offset
        // > full` is tested before `full - offset`, so the subtraction cannot wrap.
        if (full > a.as_found.size() || (!a.packet.empty() && a.packet.size() != full) || offset > full ||
            chunk.size() > full - offset) {
            a.broken = true;
            continue;
        }
        // The first good chunk sizes the packet to the stated full length; bytes no chunk covers
        // stay spaces.
        if (a.packet.empty()) a.packet.assign(full, ' ');
        std::ranges::copy(chunk, a.packet.begin() + offset);
    }
    // as_found is emptied for every extension once the packets are settled; it is not read after
    // this.
    for (auto& [guid, a] : parts) {
        if (a.broken) a.packet = std::move(a.as_found);
        a.as_found.clear();
    }
    return parts;
}

// MD5 (RFC 1321).
std::array<std::uint8_t, 16> md5(std::string_view text) {
    static constexpr std::array<std::uint32_t, 64> k = [] {
        std::array<std::uint32_t, 64> t{};
        constexpr std::uint32_t v[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        for (int i = 0; i < 64; ++i) t[static_cast<std::size_t>(i)] = v[i];
        return t;
    }();
    static constexpr int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // Padding turns m into whole 64-byte blocks: a 0x80 byte, zeros up to 56 mod 64, then the bit
    // length as 8 little-endian bytes. For example, a 3-byte text becomes 3 + 1 + 52 + 8 = 64
    // bytes, one block.
    std::string m(text);
    const std::uint64_t bits = std::uint64_t{text.size()} * 8;
    m += '\x80';
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 0; i < 8; ++i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[16];
        // Each block is read as sixteen 32-bit words, low byte first.
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int b = 0; b < 4; ++b)
                w[i] |=
                    std::uint32_t{static_cast<std::uint8_t>(m[block + static_cast<std::size_t>(4 * i + b)])}
                    << (8 * b);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // 64 steps in four groups of 16, each group with its own mixing function f and word order
        // g; the rotation for step i comes from r[i].
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t sum = a + f + k[static_cast<std::size_t>(i)] + w[g];
            a = d;
            d = c;
            c = b;
            b = b + ((sum << r[i]) | (sum >> (32 - r[i])));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<std::uint8_t, 16> out{};
    // The digest is the four state words, each emitted low byte first.
    for (int i = 0; i < 16; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return out;
}

}  // namespace

// Two upper-case digits per byte, high nibble first, so 16 bytes give 32 characters. That equals
// kGuidSize, so the result can overwrite a GUID field byte for byte.
std::string md5_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : md5(bytes)) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Main packets are checked first, then each joined extension. A packet that inspect cannot parse
// counts as holding a location when its text suggests one.
bool has_location(const std::vector<jpeg::Segment>& segments) {
    for (const auto& s : segments)
        if (auto p = main_packet(s); p && xmp::inspect(*p).location) return true;
    for (const auto& [guid, e] : extensions(segments))
        if (xmp::inspect(e.packet).location) return true;
    return false;
}

Edit remove_location(std::span<std::uint8_t> bytes, const std::vector<jpeg::Segment>& segments,
                     bool in_place) {
    Edit edit;
    // The bytes of a view that lie in `bytes`, to be written there.
    auto writable = [&bytes](const void* data, std::size_t size) -> std::optional<std::span<std::uint8_t>> {
        // The test works by pointer distance from bytes.data(). A view that starts before `bytes`
        // or runs past its end yields none, and callers then replace, drop or leave it instead of
        // writing.
        const auto at = reinterpret_cast<std::uintptr_t>(data),
                   begin = reinterpret_cast<std::uintptr_t>(bytes.data());
        if (at < begin || at - begin > bytes.size() || bytes.size() - (at - begin) < size)
            return std::nullopt;
        return bytes.subspan(at - begin, size);
    };
    // Copies only when the bytes differ, so `changed` reports a real change. `text` must be no
    // longer than `to`.
    auto write = [&edit](std::span<std::uint8_t> to, std::string_view text) {
        if (std::ranges::equal(to, text,
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            return;
        std::ranges::copy(text, to.begin());
        edit.changed = true;
    };

    std::map<std::string, std::string> renamed;  // GUID of an extension blanked in place: its new one
    // GUIDs of extensions that were dropped or spaced out, whose HasExtendedXMP note the main
    // packet must lose.
    std::set<std::string> gone;
    for (auto& [guid, e] : extensions(segments)) {
        if (!xmp::inspect(e.packet).location) continue;
        // A broken extension gets no cleaned text, so it can never take the in-place path below.
        const std::string cleaned = e.broken ? std::string() : xmp::without_location(e.packet);
        std::vector<std::span<std::uint8_t>> chunks;
        for (const Chunk& c : e.chunks)
            if (auto w = writable(segments[c.segment].contents.data(), segments[c.segment].contents.size()))
                chunks.push_back(*w);
        // Rewriting in place needs three things: a joined packet, a cleaned text of the same
        // length, and every chunk inside `bytes`. Each chunk then takes back its own slice of the
        // cleaned text at its stated offset, and every GUID field gets the MD5 of the cleaned
        // text, so all chunks agree on the new name.
        if (!e.broken && cleaned.size() == e.packet.size() && chunks.size() == e.chunks.size()) {
            const std::string fresh = md5_hex(cleaned);
            for (std::size_t k = 0; k < chunks.size(); ++k) {
                auto data = chunks[k].subspan(kChunkHeader);
                write(data, std::string_view(cleaned).substr(e.chunks[k].offset, data.size()));
                write(chunks[k].subspan(kXmpExtensionId.size(), kGuidSize), fresh);
            }
            renamed[guid] = fresh;
            continue;
        }
        // Otherwise the extension goes. When lengths must not change, only the chunks inside
        // `bytes` are overwritten with spaces; otherwise every one of its segments is dropped.
        gone.insert(guid);
        if (in_place) {
            for (auto chunk : chunks)
                write(chunk.subspan(kChunkHeader), std::string(chunk.size() - kChunkHeader, ' '));
        } else {
            for (const Chunk& c : e.chunks) edit.dropped.push_back(c.segment);
        }
    }

    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto packet = main_packet(segments[i]);
        if (!packet) continue;
        // The verdict is taken on the original packet, so the GUID it names is the old one,
        // matching the keys of renamed and gone.
        const xmp::Verdict v = xmp::inspect(*packet);
        std::string out = v.location ? xmp::without_location(*packet) : std::string(*packet);
        // Every occurrence of the old GUID in the text is swapped for the new one, which has the
        // same 32-character length. Each search resumes just past the last replacement.
        if (auto r = renamed.find(v.extended_guid); !v.extended_guid.empty() && r != renamed.end()) {
            for (auto at = out.find(r->first); at != std::string::npos;
                 at = out.find(r->first, at + kGuidSize))
                out.replace(at, kGuidSize, r->second);
        } else if (gone.contains(v.extended_guid)) {
            out = xmp::without_extension_note(out);
        }
        if (out == *packet) continue;
        const auto to = writable(packet->data(), packet->size());
        if (to && out.size() == packet->size()) {
            write(*to, out);
            continue;
        }
        // The bytes of the segment in front of the packet, such as its id or the text before its
        // first '<'; a replacement keeps them.
        const auto& contents = segments[i].contents;
        const std::size_t header =
            static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(packet->data()) - contents.data());
        // A longer packet replaces the segment's contents, header kept, when segments may be
        // replaced and the result still fits one segment. Otherwise a packet inside `bytes` is
        // overwritten by an empty one of its old length, keeping a wrapper if it had one. A packet
        // outside `bytes` is dropped, or left as it was when in_place.
        if (!in_place && out.size() > packet->size() && header + out.size() <= jpeg::kMaxSegmentContents) {
            Bytes replaced(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(header));
            replaced.insert(replaced.end(), out.begin(), out.end());
            edit.replaced.emplace_back(i, std::move(replaced));
        } else if (to) {
            write(*to,
                  xmp::empty_packet(packet->size(), packet->find("<?xpacket") != std::string_view::npos));
        } else if (!in_place) {
            edit.dropped.push_back(i);
        }
    }
    return edit;
}

}  // namespace quillory::engine::xmp_jpeg

// Whether a finished output file still holds a location, for every type the export writes. Each type is
// walked by its own structure; only the parts that may carry metadata are scanned, never the pixel data,
// which is large and could hold any byte pattern.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string_view>

#include "byte_reading.hpp"
#include "exif_raw.hpp"
#include "location_scan.hpp"
#include "quillory/engine/exif.hpp"
#include "xmp_location.hpp"

namespace quillory::engine {

namespace {

using bytes::as_text;
using bytes::big32;
using bytes::little32;

using View = std::span<const std::uint8_t>;
using Reason = std::optional<std::string>;

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};
// IFDs of one TIFF file looked at; a chain longer than this cannot be checked.
constexpr std::size_t kMaxIfds = 64;

// False when `at` lies past the end or too few bytes remain. Both tests are needed, because adding
// `at` to the prefix size could overflow.
bool starts_with(View s, std::string_view prefix, std::size_t at = 0) {
    return s.size() >= at && s.size() - at >= prefix.size() && std::memcmp(s.data() + at, prefix.data(), prefix.size()) == 0;
}


// Bytes of no structure we know: EXIF blocks, XMP packets and video location atoms found by their headers.
Reason scan(View region, std::string_view where) {
    // Too many headers give a reason of their own. Otherwise the first finding decides the reason,
    // and an empty list gives none.
    auto found = location_scan::find(region);
    if (!found) return std::string(where) + " holds more EXIF headers than can be checked";
    for (const auto& f : *found) {
        using K = location_scan::Finding::Kind;
        switch (f.kind) {
            case K::Exif: return std::string(where) + " keeps EXIF with a location";
            case K::Xmp: return std::string(where) + " keeps XMP with a location";
            case K::Atom: return std::string(where) + " keeps a video's location";
            case K::Gpmf: return std::string(where) + " keeps GoPro GPS records";
        }
    }
    return std::nullopt;
}

Reason exif_block(View block, std::string_view where) {
    if (!exif_has_location(block)) return std::nullopt;
    // A GPS IFD pointer in IFD0 is named as such; any other location sits elsewhere in the EXIF.
    if (find_ifd_entry(block, IfdLocation::first(), kTagGpsIfd)) return std::string(where) + " keeps a GPS directory";
    return std::string(where) + " keeps a location in its EXIF";
}

Reason xmp_packet(View packet, std::string_view where) {
    if (xmp::inspect(as_text(packet)).location) return std::string(where) + " keeps a location";
    return std::nullopt;
}

// PNG: eXIf by the EXIF walk, uncompressed XMP by the XMP reader, other ancillary chunks by the scanner.
// Compressed text cannot be judged without inflating it, and our encoder never writes any.
Reason png_left(View file) {
    // Chunks start after the 8-byte signature. Each chunk adds 12 bytes of length, type and CRC to
    // its data.
    std::size_t at = kPngSignature.size();
    for (;;) {
        if (file.size() - at < 12) return "its PNG chunks cannot be read";
        const std::uint32_t length = big32(file, at);
        // The length is checked against what remains, so the data and CRC both fit. This also
        // keeps `at` within the file.
        if (length > file.size() - at - 12) return "its PNG chunks cannot be read";
        const std::string_view type = as_text(file.subspan(at + 4, 4));
        const View data = file.subspan(at + 8, length);
        at += 12 + std::size_t{length};
        // Bytes after IEND are scanned as trailing data once the loop ends.
        if (type == "IEND") break;
        if (type == "IDAT" || type == "IHDR" || type == "PLTE") continue;
        if (type == "iCCP") continue;  // a colour profile, compressed
        if (type == "eXIf") {
            if (auto r = exif_block(data, "its EXIF")) return r;
        } else if (type == "zTXt") {
            return "its compressed text cannot be checked for a location";
        } else if (type == "iTXt") {
            const std::string_view text = as_text(data);
            const std::size_t nul = text.find('\0');
            // After the keyword's NUL there must be at least the compression flag and method
            // bytes.
            if (nul == std::string_view::npos || text.size() - nul < 3) return "its PNG chunks cannot be read";
            if (data[nul + 1] != 0) return "its compressed text cannot be checked for a location";
            if (text.substr(0, nul) == "XML:com.adobe.xmp") {
                // keyword, flag, method, language tag and translated keyword (both NUL-terminated), then the text
                std::size_t lang_end = text.find('\0', nul + 3);
                std::size_t key_end = lang_end == std::string_view::npos ? lang_end : text.find('\0', lang_end + 1);
                if (key_end == std::string_view::npos) return "its PNG chunks cannot be read";
                if (auto r = xmp_packet(data.subspan(key_end + 1), "its XMP")) return r;
            } else if (auto r = scan(data, "its text")) {
                return r;
            }
        } else if (auto r = scan(data, "a chunk of it")) {
            return r;
        }
    }
    if (at < file.size()) return scan(file.subspan(at), "the data after its image");
    return std::nullopt;
}

// WebP: the EXIF and XMP chunks of the extended format, anything else but image data by the scanner.
Reason webp_left(View file) {
    if (file.size() < 12) return "its WebP chunks cannot be read";
    // The declared RIFF size plus its 8-byte header, capped at the file size. Chunks are read only
    // up to here, and what follows is scanned as trailing data.
    const std::uint64_t riff_end = std::min<std::uint64_t>(8 + std::uint64_t{little32(file, 4)}, file.size());
    std::size_t at = 12;
    while (at < riff_end) {
        if (riff_end - at < 8) return "its WebP chunks cannot be read";
        const std::string_view type = as_text(file.subspan(at, 4));
        const std::uint32_t size = little32(file, at + 4);
        if (size > riff_end - at - 8) return "its WebP chunks cannot be read";
        const View data = file.subspan(at + 8, size);
        // Chunk data is padded to an even size. Example: size 5 puts the next chunk 14 bytes on.
        at += 8 + std::size_t{size} + (size & 1);
        if (type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "VP8X" || type == "ANIM") continue;
        if (type == "EXIF") {
            if (auto r = exif_block(data, "its EXIF")) return r;
        } else if (type == "XMP ") {
            if (auto r = xmp_packet(data, "its XMP")) return r;
        } else if (type == "ANMF") {
            // Frames nest their own chunks, which this walk does not enter, so the file is refused
            // outright.
            return "its animation frames cannot be checked for a location";
        } else if (auto r = scan(data, "a chunk of it")) {
            return r;
        }
    }
    if (riff_end < file.size()) return scan(file.subspan(static_cast<std::size_t>(riff_end)), "the data after its image");
    return std::nullopt;
}

// TIFF: every IFD of the chain, by the same rules as an EXIF block's IFD0.
Reason tiff_left(View file) {
    auto h = exif_raw::read_header(file);
    // The header must sit at the start of the file with magic 42.
    if (!h || h->base != 0 || exif_raw::get16(file, 2, h->little) != 42) return "its TIFF header cannot be read";
    // IFD0 is judged by the EXIF rules, which also give the reason.
    if (exif_has_location(file)) return exif_block(file, "its first directory");
    std::set<std::uint32_t> seen;
    std::uint32_t offset = exif_raw::get32(file, 4, h->little);
    for (std::size_t n = 0; offset != 0; ++n) {
        // A repeated offset or a chain longer than kMaxIfds stops the walk with a reason, so a
        // looping chain cannot run forever.
        if (n == kMaxIfds || !seen.insert(offset).second) return "its TIFF directories cannot be checked";
        if (!exif_raw::inside(file, offset, 2)) return "its TIFF directories cannot be read";
        const std::size_t count = exif_raw::get16(file, offset, h->little);
        // The next-IFD offset follows the 12-byte entries. Bounds-checking it also covers every
        // entry before it.
        const std::size_t next_at = offset + 2 + 12 * count;
        if (!exif_raw::inside(file, next_at, 4)) return "its TIFF directories cannot be read";
        // IFD0 was already judged by the EXIF check, so only later directories are searched here.
        if (n > 0) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t e = offset + 2 + 12 * k;
                const std::uint16_t tag = exif_raw::get16(file, e, h->little);
                if (tag == kTagGpsIfd) return "a later directory keeps a GPS directory";
                if (tag != kTagXmpPacket && tag != kTagPhotoshop) continue;
                // Value size is count times the type's unit size. Values of 4 bytes or fewer sit
                // in the entry itself at e+8.
                const std::uint64_t size = std::uint64_t{exif_raw::get32(file, e + 4, h->little)} *
                                           exif_raw::unit_size(exif_raw::get16(file, e + 2, h->little));
                const std::uint64_t start = size > 4 ? exif_raw::get32(file, e + 8, h->little) : e + 8;
                if (start > file.size() || size > file.size() - start) return "its TIFF directories cannot be read";
                const View value = file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
                Reason r = tag == kTagXmpPacket ? xmp_packet(value, "the XMP of a later directory")
                                                : scan(value, "the Photoshop data of a later directory");
                if (r) return r;
            }
        }
        offset = exif_raw::get32(file, next_at, h->little);
    }
    return std::nullopt;
}

// BMP: no metadata of its own; the headers, the palette and anything outside the pixel array are scanned.
Reason bmp_left(View file) {
    // 54 bytes are the 14-byte file header plus the smallest (40-byte) info header.
    if (file.size() < 54) return "its BMP header cannot be read";
    const std::uint32_t pixels_at = little32(file, 10);
    const std::uint32_t header = little32(file, 14);
    // The pixel array must lie in the file and after both headers.
    if (pixels_at > file.size() || header < 40 || std::uint64_t{14} + header > pixels_at) return "its BMP header cannot be read";
    const auto width = static_cast<std::int32_t>(little32(file, 18));
    const auto height = static_cast<std::int32_t>(little32(file, 22));
    const std::uint16_t bits = static_cast<std::uint16_t>(file[28] | (file[29] << 8));
    const std::uint32_t compression = little32(file, 30);
    // The header's image-size field by default. 128 bits keep row size times height from
    // overflowing.
    unsigned __int128 pixel_bytes = little32(file, 34);
    if (compression == 0 || compression == 3) {  // uncompressed rows, each padded to 4 bytes
        // A negative height (top-down rows) or width is taken by its magnitude.
        const std::uint64_t w = width < 0 ? 0 - static_cast<std::int64_t>(width) : width;
        const std::uint64_t h = height < 0 ? 0 - static_cast<std::int64_t>(height) : height;
        // Example: width 3 at 24 bits gives (72 + 31) / 32 × 4 = 12 bytes per row; 2 rows give 24.
        pixel_bytes = static_cast<unsigned __int128>((w * bits + 31) / 32 * 4) * h;
    }
    // Headers, palette and masks all lie before the pixel array.
    if (auto r = scan(file.first(pixels_at), "its header")) return r;
    // Only bytes past the computed pixel array are scanned as trailing data; none when the array
    // reaches the end.
    if (pixel_bytes < file.size() - pixels_at)
        return scan(file.subspan(pixels_at + static_cast<std::size_t>(pixel_bytes)), "the data after its image");
    return std::nullopt;
}

// GIF: every extension block (XMP is an application extension, written raw) by the scanner, image data not.
Reason gif_left(View file) {
    constexpr const char* kBroken = "its GIF blocks cannot be read";
    // 13 bytes are the 6-byte signature and the screen descriptor, whose flags are at byte 10.
    if (file.size() < 13) return kBroken;
    std::size_t at = 13;
    auto colour_table = [&](std::uint8_t flags) {
        // 2^(n+1) entries of 3 bytes each. Example: flags 0x87 add 768.
        if (flags & 0x80) at += 3 * (std::size_t{2} << (flags & 7));
    };
    colour_table(file[10]);
    // Sub-blocks from `at` to their terminator; false when they run past the end.
    auto skip_sub_blocks = [&] {
        // Each sub-block is a size byte and that many bytes. A zero size ends the run. Running
        // past the end returns false.
        while (at < file.size()) {
            const std::uint8_t n = file[at++];
            if (n == 0) return true;
            at += n;
        }
        return false;
    };
    for (;;) {
        if (at >= file.size()) return kBroken;
        const std::uint8_t block = file[at];
        if (block == 0x3B) {
            ++at;
            break;
        }
        if (block == 0x21) {
            if (file.size() - at < 2) return kBroken;
            const std::size_t begin = at;
            const std::uint8_t label = file[at + 1];
            at += 2;
            if (!skip_sub_blocks()) return kBroken;
            // Every extension except label 0xF9 is scanned whole, introducer and label included.
            if (label != 0xF9)
                if (auto r = scan(file.subspan(begin, at - begin), "an extension block")) return r;
        } else if (block == 0x2C) {
            // The image descriptor is 10 bytes with its flags at +9. A local colour table, the LZW
            // code size byte and the data sub-blocks follow.
            if (file.size() - at < 11) return kBroken;
            const std::uint8_t flags = file[at + 9];
            at += 10;
            colour_table(flags);
            ++at;  // LZW minimum code size
            if (at > file.size() || !skip_sub_blocks()) return kBroken;
        } else {
            return kBroken;
        }
    }
    if (at < file.size()) return scan(file.subspan(at), "the data after its image");
    return std::nullopt;
}

// PDF: the stream of each object by its direct /Length; JPEG images by the JPEG check, streams that are
// not compressed and the text between streams by the scanner.
Reason pdf_left(View file) {
    constexpr const char* kBroken = "its PDF objects cannot be read";
    const std::string_view text = as_text(file);
    std::size_t from = 0;
    int image = 0;
    for (;;) {
        const std::size_t keyword = text.find("stream", from);
        if (keyword == std::string_view::npos) break;
        const char before = keyword > 0 ? text[keyword - 1] : ' ';
        // The preceding character must be '>', a newline or a space, so "endstream" and words
        // ending in "stream" are skipped.
        if (before != '>' && before != '\n' && before != '\r' && before != ' ') {  // "endstream", or a word
            from = keyword + 6;
            continue;
        }
        std::size_t data = keyword + 6;
        // The keyword must be followed by CRLF or LF before the data; anything else is refused.
        if (text.substr(data, 2) == "\r\n") data += 2;
        else if (text.substr(data, 1) == "\n") data += 1;
        else return kBroken;
        // The dictionary is searched back from the keyword. It must lie after the previous
        // stream's end, so it belongs to this object.
        const std::size_t object = text.rfind(" obj", keyword);
        if (object == std::string_view::npos || object < from) return kBroken;
        const std::string_view header = text.substr(object, keyword - object);
        const std::size_t key = header.find("/Length");
        if (key == std::string_view::npos) return kBroken;
        const std::size_t digits = header.find_first_not_of(' ', key + 7);
        if (digits == std::string_view::npos) return kBroken;
        const char* header_end = header.data() + header.size();
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(header.data() + digits, header_end, length);
        if (ec != std::errc{}) return kBroken;
        while (end < header_end && *end == ' ') ++end;
        // A second number after the length means an indirect reference ("12 0 R"), which is not
        // resolved.
        if (end < header_end && *end >= '0' && *end <= '9') return "its PDF objects cannot be checked";  // "n g R"
        if (length > file.size() - data) return kBroken;
        // The text since the previous stream, this dictionary included, is scanned before the
        // stream itself.
        if (auto r = scan(file.subspan(from, data - from), "its PDF text")) return r;
        const View stream = file.subspan(data, static_cast<std::size_t>(length));
        // DCTDecode streams are JPEG images, numbered from 1 in file order for the reason text.
        if (header.find("/DCTDecode") != std::string_view::npos) {
            ++image;
            if (auto r = jpeg_location_left(stream)) return "page image " + std::to_string(image) + ": " + *r;
        } else if (header.find("/Filter") != std::string_view::npos) {
            return "its compressed PDF streams cannot be checked for a location";
        } else if (auto r = scan(stream, "a PDF stream")) {
            return r;
        }
        from = data + static_cast<std::size_t>(length);
    }
    // The text after the last stream, up to the end of the file.
    return scan(file.subspan(from), "its PDF text");
}

}  // namespace

// The file type is chosen by its first bytes, and the first match wins. Unknown types return a
// reason rather than none, so an unknown file never passes as free of a location.
std::optional<std::string> output_location_left(std::span<const std::uint8_t> file) {
    if (starts_with(file, "\xFF\xD8\xFF")) return jpeg_location_left(file);
    if (starts_with(file, kPngSignature)) return png_left(file);
    if (starts_with(file, "RIFF") && starts_with(file, "WEBP", 8)) return webp_left(file);
    // Little- and big-endian TIFF. The explicit length keeps the NUL byte.
    if (starts_with(file, std::string_view{"II*\0", 4}) || starts_with(file, std::string_view{"MM\0*", 4})) return tiff_left(file);
    if (starts_with(file, "BM")) return bmp_left(file);
    if (starts_with(file, "GIF87a") || starts_with(file, "GIF89a")) return gif_left(file);
    if (starts_with(file, "%PDF-")) return pdf_left(file);
    return "its file type is not one the check knows";
}

}  // namespace quillory::engine

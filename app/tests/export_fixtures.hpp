// Small photos and folders for the export and plan tests, made in the test.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillory/engine/encode.hpp"
#include "quillory/engine/types.hpp"

namespace fixtures {

namespace fs = std::filesystem;
using quillory::engine::Bytes;

// A fresh folder under the system temporary directory, removed with everything in it when the
// object goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX of tmpl in place, so the string must be writable
        // and must live through the call.
        std::string tmpl = (fs::temp_directory_path() / "export-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
    // Copies are refused because two copies would each remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A busy picture (gradients and a hash pattern) so that quality and scale change the sizes.
inline Bytes test_pixels(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    // Three bytes per pixel, row by row; the size is widened before multiplying so that w*h cannot
    // wrap in 32 bits.
    Bytes px(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t v = (x * 7919u + y * 104729u + seed * 31u) * 2654435761u;
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 3];
            // The first channel runs from 0 at the left column to 255 at the right, so w 3 gives
            // 0, 127, 255. The w>1 guard keeps a one-column image from dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<std::uint8_t>((v >> 24) & 0xFF);
            // The vertical gradient is XORed with six bits of the hash, because / binds tighter
            // than ^.
            p[2] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1) ^ ((v >> 16) & 0x3F));
        }
    return px;
}

inline quillory::engine::DecodedPhoto memory_photo(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    quillory::engine::DecodedPhoto photo;
    photo.pixels = test_pixels(w, h, seed);
    photo.width = w;
    photo.height = h;
    // The file size is set to the raw pixel byte count, w*h*3.
    photo.file_size = photo.pixels.size();
    return photo;
}

// Little-endian: put32(b, 0x01020304) appends 04 03 02 01.
inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
// One 12-byte IFD entry: tag, type, count and a four-byte value or offset.
inline void entry(Bytes& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(b, tag);
    put16(b, type);
    put32(b, count);
    put32(b, value);
}

// A little-endian raw EXIF block: IFD0 with Orientation and, when asked, a GPS IFD holding
// GPSLatitudeRef "N" and GPSLatitude 52/1 31/1 30/1 out of line.
inline Bytes exif_block(std::optional<std::uint16_t> orientation, bool gps) {
    // The TIFF header is the byte order "II" and the number 42, with IFD0 at offset 8, just after
    // the header.
    Bytes b{'I', 'I', 42, 0};
    put32(b, 8);
    const std::uint16_t n = static_cast<std::uint16_t>((orientation ? 1 : 0) + (gps ? 1 : 0));
    // IFD0 takes 2 bytes for its count, 12 per entry and 4 for the next-IFD link, and the GPS IFD
    // follows it: with both entries, 8 + 2 + 24 + 4 = 38.
    const std::uint32_t gps_ifd = 8 + 2 + 12u * n + 4;
    put16(b, n);
    if (orientation) {
        // Orientation is one SHORT (type 3), stored in the first two bytes of the value field and
        // padded with zeros.
        put16(b, 274);
        put16(b, 3);
        put32(b, 1);
        put16(b, *orientation);
        put16(b, 0);
    }
    // Entries stay in tag order, with Orientation before the GPS IFD pointer (type 4, LONG).
    if (gps) entry(b, 34853, 4, 1, gps_ifd);
    // A next-IFD link of zero means no further IFD follows IFD0.
    put32(b, 0);
    if (gps) {
        // The three rationals follow the GPS IFD's two entries and its link; with both IFD0
        // entries that is 38 + 2 + 24 + 4 = 68.
        const std::uint32_t rationals = gps_ifd + 2 + 12 * 2 + 4;
        put16(b, 2);
        // An ASCII value with count 2, the letter plus its terminating zero, fits inside the value
        // field itself.
        entry(b, 1, 2, 2, 'N');
        entry(b, 2, 5, 3, rationals);
        put32(b, 0);
        // Each rational is written as a numerator followed by a denominator of 1.
        for (std::uint32_t v : {52u, 31u, 30u}) {
            put32(b, v);
            put32(b, 1);
        }
    }
    return b;
}

// An APP1 XMP segment that records a location.
inline Bytes xmp_gps_segment() {
    // The explicit length keeps the identifier's terminating zero byte, which the plain C-string
    // constructor would drop.
    std::string content("http://ns.adobe.com/xap/1.0/\0", 29);
    content +=
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='52,31.5N' exif:GPSLongitude='13,24.0E'/>"
        "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    // A JPEG segment length counts its own two bytes but not the marker.
    const std::size_t len = content.size() + 2;
    Bytes seg(4 + content.size());
    seg[0] = 0xFF;
    seg[1] = 0xE1;
    seg[2] = static_cast<std::uint8_t>(len >> 8);
    seg[3] = static_cast<std::uint8_t>(len & 0xFF);
    std::copy(content.begin(), content.end(), seg.begin() + 4);
    return seg;
}

struct JpegOptions {
    std::optional<std::uint16_t> orientation;
    bool gps = false;
    bool xmp_gps = false;
    std::uint32_t seed = 1;

    // Each setter returns the options, so calls chain, as in jpeg_options().turned(6).with_gps().
    JpegOptions& turned(std::uint16_t o) { orientation = o; return *this; }
    JpegOptions& with_gps() { gps = true; return *this; }
    JpegOptions& with_xmp_gps() { xmp_gps = true; return *this; }
    JpegOptions& seeded(std::uint32_t s) { seed = s; return *this; }
};
inline JpegOptions jpeg_options() { return {}; }

// A camera-like JPEG file of w x h stored pixels.
inline Bytes make_jpeg(std::uint32_t w, std::uint32_t h, const JpegOptions& opt = {}) {
    Bytes px = test_pixels(w, h, opt.seed);
    std::optional<Bytes> exif;
    // An EXIF block is built only when orientation or GPS is asked for.
    if (opt.orientation || opt.gps) exif = exif_block(opt.orientation, opt.gps);
    auto jpeg = quillory::engine::encode_rgb_jpeg(px, w, h, 90, exif ? &*exif : nullptr);
    // A failed encode gives empty bytes.
    if (!jpeg) return {};
    if (opt.xmp_gps) {
        Bytes seg = xmp_gps_segment();
        // The segment goes after the first two bytes, the start-of-image marker, so the XMP
        // segment comes before everything the encoder wrote.
        jpeg->insert(jpeg->begin() + 2, seg.begin(), seg.end());
    }
    return *jpeg;
}

// A PNG file of the busy picture.
inline Bytes encoded_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    auto png = quillory::engine::encode_png(memory_photo(w, h, seed), 1.0f);
    // Gives empty bytes when encoding fails.
    return png ? png->bytes : Bytes{};
}

inline void write_file(const fs::path& p, std::span<const std::uint8_t> data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Output of a command line, with the exit status.
inline std::pair<int, std::string> run_command(const std::string& cmd) {
    std::string out;
    // Standard error is merged into the captured output.
    FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, out};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // The status is the one pclose returns, so 0 means the command succeeded; -1 means the command
    // could not be started.
    int status = ::pclose(pipe);
    return {status, out};
}

inline std::string quoted(const fs::path& p) {
    std::string q = "'";
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's becomes
    // 'it'\''s' for the shell.
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace fixtures

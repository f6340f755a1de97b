// Location data where readers find it besides IFD0's GPS pointer: GPS pointers in other directories or
// past entry 512, XMP and Photoshop data in the Exif IFD, a thumbnail's own EXIF, EXIF segments behind
// the headers readers accept or between the scans of a progressive image, Photoshop's EXIF copy, GoPro
// GPS records, QuickTime location keys in a motion photo's video. exiftool is the independent reader.
#include "quillory/engine/exif.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../src/jpeg_segments.hpp"
#include "exif_fixtures.hpp"
#include "quillory/engine/encode.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A little-endian TIFF structure of directories that point to each other, laid out in order after the
// header, then the values out of line, then the thumbnails.
struct Dir {
    std::vector<Field> fields;
    std::vector<std::pair<std::uint16_t, int>> links;  // tag, index of the directory it points to
    int next = -1;                                     // the directory chained after this one
    std::optional<Bytes> thumbnail;                    // tags 0x201 and 0x202
};

Bytes build_tiff(const std::vector<Dir>& dirs, bool le = true) {
    std::vector<std::size_t> at;
    std::size_t end = 8;
    for (const Dir& d : dirs) {
        at.push_back(end);
        end += 2 + 12 * (d.fields.size() + d.links.size() + (d.thumbnail ? 2 : 0)) + 4;
    }
    Bytes b(end);
    b[0] = b[1] = le ? 'I' : 'M';
    put16(b, 2, le, 42);
    put32(b, 4, le, 8);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const Dir& d = dirs[i];
        std::vector<Field> entries = d.fields;
        for (const auto& [tag, to] : d.links) entries.push_back(long1(le, tag, static_cast<std::uint32_t>(at[static_cast<std::size_t>(to)])));
        if (d.thumbnail) {
            if (b.size() % 2) b.push_back(0);
            entries.push_back(long1(le, 0x201, static_cast<std::uint32_t>(b.size())));
            entries.push_back(long1(le, 0x202, static_cast<std::uint32_t>(d.thumbnail->size())));
            b.insert(b.end(), d.thumbnail->begin(), d.thumbnail->end());
        }
        std::ranges::stable_sort(entries, {}, &Field::tag);
        put16(b, at[i], le, static_cast<std::uint16_t>(entries.size()));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Field& f = entries[k];
            const std::size_t e = at[i] + 2 + 12 * k;
            put16(b, e, le, f.tag);
            put16(b, e + 2, le, f.type);
            put32(b, e + 4, le, f.count);
            if (f.value.size() <= 4) {
                std::ranges::copy(f.value, b.begin() + static_cast<std::ptrdiff_t>(e + 8));
            } else {
                if (b.size() % 2) b.push_back(0);
                put32(b, e + 8, le, static_cast<std::uint32_t>(b.size()));
                b.insert(b.end(), f.value.begin(), f.value.end());
            }
        }
        put32(b, at[i] + 2 + 12 * entries.size(), le, d.next < 0 ? 0 : static_cast<std::uint32_t>(at[static_cast<std::size_t>(d.next)]));
    }
    return b;
}

std::vector<Field> gps_fields(std::uint32_t lat = 22, std::uint32_t lon = 113, bool le = true) {
    return {ascii(1, "N"), rationals(le, 2, {lat, 30, 0}), ascii(3, "E"), rationals(le, 4, {lon, 54, 0})};
}
Field date_field() { return ascii(36867, "2021:07:04 09:15:00"); }
Field make_field() { return ascii(271, "Quillory Test Camera"); }

// IFD0 (make, orientation) and the Exif IFD (date), with `ifd0`/`exif` links and directories added.
// IFD0 chains to `ifd0_next` when given (the first of `extra` is directory 2).
Bytes exif_with(std::vector<Dir> extra, std::vector<std::pair<std::uint16_t, int>> ifd0_links = {},
                std::vector<std::pair<std::uint16_t, int>> exif_links = {}, std::vector<Field> exif_fields = {},
                int ifd0_next = -1) {
    std::vector<Dir> dirs(2);
    dirs[0].next = ifd0_next;
    dirs[0].fields = {make_field(), short1(true, 274, 1)};
    dirs[0].links = std::move(ifd0_links);
    dirs[0].links.push_back({kTagExifIfd, 1});
    dirs[1].fields = std::move(exif_fields);
    dirs[1].fields.push_back(date_field());
    dirs[1].links = std::move(exif_links);
    for (Dir& d : extra) dirs.push_back(std::move(d));
    return build_tiff(dirs);
}

Bytes plain_exif() { return exif_with({}); }
Bytes gps_exif(std::uint32_t lat = 22) { return exif_with({Dir{gps_fields(lat), {}, -1, {}}}, {{kTagGpsIfd, 2}}); }

std::string xmp_packet(const std::string& attributes) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
           "xmlns:exif='http://ns.adobe.com/exif/1.0/' " + attributes + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}
// With properties that are no location, which must stay where the location goes.
const std::string kGpsXmp = xmp_packet(
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmp:Rating='4' "
    "photoshop:City='Kowloon' exif:GPSLatitude='22,30.0N' exif:GPSLongitude='113,54.0E'");

// Photoshop image resources: "8BIM", id, empty name, size, data padded to even.
Bytes photoshop_resources(const std::vector<std::pair<std::uint16_t, Bytes>>& resources) {
    Bytes out;
    for (const auto& [id, data] : resources) {
        Bytes r = {'8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0};
        for (int k = 3; k >= 0; --k) r.push_back(static_cast<std::uint8_t>(data.size() >> (8 * k)));
        r.insert(r.end(), data.begin(), data.end());
        if (data.size() % 2) r.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}
const Bytes kIptcCaption = {0x1C, 0x02, 0x78, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};

Field blob(std::uint16_t tag, const Bytes& value) { return {tag, 7, static_cast<std::uint32_t>(value.size()), value}; }

// IFD0 with 600 entries, the GPS pointer at entry 550.
Bytes gps_past_entry_512() {
    std::vector<Dir> dirs(3);
    for (std::uint16_t k = 0; k < 548; ++k) dirs[0].fields.push_back(short1(true, static_cast<std::uint16_t>(0x1000 + k), k));
    dirs[0].fields.push_back(make_field());
    for (std::uint16_t k = 0; k < 49; ++k) dirs[0].fields.push_back(short1(true, static_cast<std::uint16_t>(0xF000 + k), k));
    dirs[0].links = {{kTagExifIfd, 1}, {kTagGpsIfd, 2}};
    dirs[1].fields = {date_field()};
    dirs[2].fields = gps_fields();
    return build_tiff(dirs);
}

Bytes segment(std::uint8_t marker, const Bytes& contents) {
    Bytes s(4 + contents.size());
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = static_cast<std::uint8_t>((contents.size() + 2) >> 8);
    s[3] = static_cast<std::uint8_t>(contents.size() + 2);
    std::ranges::copy(contents, s.begin() + 4);
    return s;
}

Bytes photo(std::optional<Bytes> exif, std::vector<std::pair<int, Bytes>> extra = {}, bool progressive = false) {
    JpegSpec s;
    s.width = 24;
    s.height = 16;
    s.exif = std::move(exif);
    s.extra = std::move(extra);
    s.progressive = progressive;
    return make_jpeg(s);
}

// `file` with `inserted` segments just before the second scan of its (progressive) image data.
Bytes between_scans(const Bytes& file, const Bytes& inserted) {
    auto layout = jpeg::parse(file);
    EXPECT_TRUE(layout);
    std::size_t at = static_cast<std::size_t>(layout->image_data.data() - file.data());
    at += 2 + ((std::size_t{file[at + 2]} << 8) | file[at + 3]);  // the first SOS segment
    while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] < 0xD0 || file[at + 1] > 0xD7))) ++at;
    Bytes out = file;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return out;
}

Bytes be32(std::size_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// GoPro GPMF: key, type, size of one sample, repeat (big-endian), data padded to 4 bytes.
Bytes klv(const std::string& key, char type, std::uint8_t size, std::uint16_t repeat, Bytes data) {
    Bytes out = text_bytes(key);
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(size);
    out.push_back(static_cast<std::uint8_t>(repeat >> 8));
    out.push_back(static_cast<std::uint8_t>(repeat));
    data.resize(static_cast<std::size_t>(size) * repeat);
    while (data.size() % 4) data.push_back(0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
Bytes int32s(std::initializer_list<std::int32_t> values) {
    Bytes out;
    for (std::int32_t v : values) {
        Bytes b = be32(static_cast<std::uint32_t>(v));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
Bytes gopro_app6() {
    const Bytes stream = joined({klv("STNM", 'c', 1, 4, text_bytes("GPS5")),
                                 klv("SCAL", 'l', 4, 5, int32s({10000000, 10000000, 1000, 1000, 100})),
                                 klv("GPS5", 'l', 20, 1, int32s({225000000, 1139000000, 12000, 100, 100})),
                                 klv("GPS9", 'l', 36, 1, int32s({225000000, 1139000000, 12000, 100, 100, 8000, 1000, 150, 3}))});
    const Bytes device = joined({klv("DVNM", 'c', 1, 11, text_bytes("Test Camera")),
                                 klv("STRM", '\0', 1, static_cast<std::uint16_t>(stream.size()), stream)});
    return joined({text_bytes(std::string("GoPro\0", 6)), klv("DEVC", '\0', 1, static_cast<std::uint16_t>(device.size()), device)});
}

// A short video as a motion photo carries it: a movie header, and metadata keys with the location as
// ffmpeg writes it with -movflags use_metadata_tags.
Bytes video_with_location_key() {
    auto box = [](const std::string& type, const Bytes& payload) { return joined({be32(8 + payload.size()), text_bytes(type), payload}); };
    Bytes mvhd(100, 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::ranges::copy(be32(v), mvhd.begin() + static_cast<std::ptrdiff_t>(at)); };
    put(12, 1000);
    put(20, 0x10000);
    mvhd[24] = 1;
    put(36, 0x10000);
    put(52, 0x10000);
    put(68, 0x40000000);
    put(96, 2);
    auto key = [&](const std::string& name) { return joined({be32(8 + name.size()), text_bytes("mdta" + name)}); };
    auto value = [&](std::uint32_t index, const std::string& text) {
        return joined({be32(8 + 8 + 8 + text.size()), be32(index), be32(8 + 8 + text.size()), text_bytes("data"),
                       be32(1), be32(0), text_bytes(text)});
    };
    const Bytes hdlr = joined({Bytes(8, 0), text_bytes("mdta"), Bytes(12, 0), Bytes{0}});
    const Bytes keys = joined({Bytes(4, 0), be32(2), key("com.apple.quicktime.location.ISO6709"), key("com.apple.quicktime.make")});
    const Bytes ilst = joined({value(1, "+22.5000+113.9000/"), value(2, "TestMaker")});
    const Bytes meta = joined({box("hdlr", hdlr), box("keys", keys), box("ilst", ilst)});
    return joined({box("ftyp", text_bytes(std::string("isom\0\0\x02\0isommp41", 16))),
                   box("moov", joined({box("mvhd", mvhd), box("meta", meta)}))});
}

std::string exiftool_on(const Bytes& file, const std::string& name, const std::string& args) {
    const std::string path = temp_path("placements-" + name);
    write_file(path, file);
    std::string out = run("exiftool -q -q " + args + " '" + path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

const std::string kAll = "-a -G1 -ee -u -scanForXMP -s -n";

// By the tag's name (before " : ").
bool names_location(std::string line) {
    line = line.substr(0, line.find(" : "));
    std::ranges::transform(line, line.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"gps", "latitude", "longitude", "altitude", "location", "coordinates", "iso6709"})
        if (line.find(word) != std::string::npos) return true;
    return false;
}

// What exiftool reads in a file: its location tags, one per line (empty when it reads none), and every
// other tag but those that tell of the file rather than the photo.
struct Reading {
    std::string location;
    std::set<std::string> other;

    // The value of a tag among the others, or empty.
    std::string value(std::string_view tag) const {
        for (const std::string& line : other) {
            const std::size_t colon = line.find(" : ");
            std::string_view name = std::string_view(line).substr(0, colon);
            while (name.ends_with(' ')) name.remove_suffix(1);
            if (colon != std::string::npos && name.ends_with(tag)) return line.substr(colon + 3);
        }
        return {};
    }
};

Reading exiftool_reading(const Bytes& file, const std::string& name) {
    std::istringstream all(exiftool_on(file, name, kAll));
    Reading r;
    std::string line;
    while (std::getline(all, line)) {
        if (names_location(line)) {
            r.location += line + "\n";
            continue;
        }
        if (line.starts_with("[System]") || line.starts_with("[ExifTool]") || line.find("Padding") != std::string::npos ||
            line.find("FileSize") != std::string::npos)
            continue;
        r.other.insert(line);
    }
    return r;
}

std::string decoded(const Bytes& file, const std::string& name) {
    const std::string path = temp_path("placements-djpeg-" + name);
    write_file(path, file);
    std::string out = run("djpeg -pnm '" + path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

std::size_t first_image_length(const Bytes& file) {
    auto layout = jpeg::parse(file);
    if (!layout) return 0;
    auto n = jpeg::image_data_length(layout->image_data);
    return n ? static_cast<std::size_t>(layout->image_data.data() - file.data()) + *n : 0;
}

// Also where exiftool looks only when asked: the thumbnail image on its own, and the data after the first
// image as a file of its own.
Reading exiftool_reading_inside(const Bytes& file, const std::string& name) {
    Reading r = exiftool_reading(file, name);
    if (!r.value("ThumbnailImage").empty()) {
        const std::string thumb = exiftool_on(file, name + "-t", "-b -ThumbnailImage");
        r.location += exiftool_reading(text_bytes(thumb), name + "-thumb.jpg").location;
    }
    const std::size_t first = first_image_length(file);
    if (first > 0 && first < file.size())
        r.location += exiftool_reading(Bytes(file.begin() + static_cast<std::ptrdiff_t>(first), file.end()), name + "-tail.mp4").location;
    return r;
}

struct Case {
    const char* name;
    Bytes file;
    bool in_first_block;  // the placement lies in the raw EXIF block that the encoders carry
};

std::vector<Case> placements() {
    const Bytes thumbnail_with_gps = photo(gps_exif(33));
    Bytes app1_ff = text_bytes(std::string("Exif\0\xFF", 6));
    Bytes app1_lead = text_bytes(std::string("abcExif\0\0", 9));
    for (Bytes* b : {&app1_ff, &app1_lead}) {
        const Bytes g = gps_exif();
        b->insert(b->end(), g.begin(), g.end());
    }
    const Bytes exif_app1 = joined({text_bytes(std::string("Exif\0\0", 6)), gps_exif(40)});
    const Bytes xmp_app1 = text_bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + kGpsXmp);
    // Directories at other offsets than those of the EXIF segment, which exiftool would take for a loop.
    const Bytes gps_only = build_tiff({Dir{{ascii(305, "Photoshop"), short1(true, 296, 2)}, {{kTagGpsIfd, 1}}, -1, {}}, Dir{gps_fields(41), {}, -1, {}}});
    const Bytes photoshop_exif = joined({text_bytes(std::string("Photoshop 3.0\0", 14)),
                                         photoshop_resources({{0x0404, kIptcCaption}, {0x0422, gps_only}})});
    // One EXIF block over two APP1 segments, the second "Exif\0\0" and the rest of the block.
    const Bytes whole = gps_exif();
    const std::size_t half = whole.size() / 2;
    const Bytes split_first = joined({text_bytes(std::string("Exif\0\0", 6)), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(half))});
    const Bytes split_rest = joined({text_bytes(std::string("Exif\0\0", 6)), Bytes(whole.begin() + static_cast<std::ptrdiff_t>(half), whole.end())});
    return {
        {"EXIF block over two APP1 segments", photo(std::nullopt, {{JPEG_APP0 + 1, split_first}, {JPEG_APP0 + 1, split_rest}}), false},
        {"GPS pointer in the Exif IFD", photo(exif_with({Dir{gps_fields(), {}, -1, {}}}, {}, {{kTagGpsIfd, 2}})), true},
        {"GPS pointer in IFD1",
         photo(exif_with({Dir{{short1(true, 0x103, 6)}, {{kTagGpsIfd, 3}}, -1, {}}, Dir{gps_fields(), {}, -1, {}}}, {}, {}, {}, 2)),
         true},
        {"GPS pointer twice in IFD0",
         photo(exif_with({Dir{gps_fields(), {}, -1, {}}, Dir{gps_fields(51, 7), {}, -1, {}}}, {{kTagGpsIfd, 2}, {kTagGpsIfd, 3}})),
         true},
        {"GPS pointer past entry 512 of IFD0", photo(gps_past_entry_512()), true},
        {"XMP in the Exif IFD", photo(exif_with({}, {}, {}, {blob(kTagXmpPacket, text_bytes(kGpsXmp))})), true},
        {"Photoshop XMP in the Exif IFD",
         photo(exif_with({}, {}, {}, {blob(kTagPhotoshop, photoshop_resources({{0x0424, text_bytes(kGpsXmp)}}))})), true},
        {"thumbnail with EXIF GPS of its own", photo(exif_with({Dir{{short1(true, 0x103, 6)}, {}, -1, thumbnail_with_gps}}, {}, {}, {}, 2)), true},
        {"APP1 EXIF behind Exif\\0\\xFF", photo(std::nullopt, {{JPEG_APP0 + 1, app1_ff}}), false},
        {"APP1 EXIF with bytes before Exif", photo(plain_exif(), {{JPEG_APP0 + 1, app1_lead}}), false},
        {"second EXIF segment with GPS", photo(plain_exif(), {{JPEG_APP0 + 1, exif_app1}}), false},
        {"two EXIF segments with GPS", photo(gps_exif(), {{JPEG_APP0 + 1, exif_app1}}), true},
        {"EXIF segment between progressive scans", between_scans(photo(plain_exif(), {}, true), segment(0xE1, exif_app1)), false},
        {"XMP segment between progressive scans", between_scans(photo(plain_exif(), {}, true), segment(0xE1, xmp_app1)), false},
        {"Photoshop EXIF resource in APP13", photo(plain_exif(), {{JPEG_APP0 + 13, photoshop_exif}}), false},
        {"GoPro GPS records in APP6", photo(plain_exif(), {{JPEG_APP0 + 6, gopro_app6()}}), false},
        {"motion photo video with a location key", joined({photo(plain_exif()), video_with_location_key()}), false},
    };
}

}  // namespace

// Each placement: exiftool reads a location before; after the removal it reads none anywhere, every
// other tag reads as before, the file keeps its length and its pixels, and the check finds nothing left.
TEST(RemoveLocationInJpeg, EveryPlacementExiftoolReads) {
    for (const Case& c : placements()) {
        SCOPED_TRACE(c.name);
        const Reading before = exiftool_reading_inside(c.file, "before.jpg");
        EXPECT_NE(before.location, "");
        EXPECT_TRUE(jpeg_location_left(c.file));

        auto out = remove_location_in_jpeg(c.file);
        ASSERT_TRUE(out) << out.error();
        const Reading after = exiftool_reading_inside(*out, "after.jpg");
        EXPECT_EQ(after.location, "") << "before:\n" << before.location;
        EXPECT_FALSE(jpeg_location_left(*out));
        EXPECT_EQ(decoded(*out, "out.jpg"), decoded(c.file, "in.jpg"));
        EXPECT_EQ(after.value("DateTimeOriginal"), "2021:07:04 09:15:00");
        for (const std::string& line : before.other) EXPECT_TRUE(after.other.contains(line)) << line;
        if (std::string_view(c.name) != "two EXIF segments with GPS") {  // the second one goes as the EXIF is written anew
            EXPECT_EQ(out->size(), c.file.size());
        }
        // A second pass finds nothing more to do.
        EXPECT_EQ(remove_location_in_jpeg(*out).value_or(Bytes{}), *out);
    }
}

// The raw EXIF block that the encoders carry into PNG, WebP and JPEG outputs is cleaned of every
// placement it holds, in place.
TEST(StripGpsInExif, CleansEveryPlacementOfTheBlockTheEncodersCarry) {
    for (const Case& c : placements()) {
        if (!c.in_first_block) continue;
        SCOPED_TRACE(c.name);
        auto block = extract_jpeg_exif(c.file);
        ASSERT_TRUE(block);
        EXPECT_TRUE(exif_has_location(*block));
        const std::size_t length = block->size();
        EXPECT_TRUE(strip_gps_in_exif(*block));
        EXPECT_EQ(block->size(), length);
        EXPECT_FALSE(exif_has_location(*block));
        Bytes again = *block;
        EXPECT_FALSE(strip_gps_in_exif(again));
        EXPECT_EQ(again, *block);

        DecodedPhoto p;
        p.width = 8;
        p.height = 8;
        p.pixels.assign(8 * 8 * 3, 128);
        p.exif = *block;
        for (OutputFormat f : {OutputFormat::Png, OutputFormat::Webp, OutputFormat::Jpeg}) {
            auto encoded = encode_image(p, f, 90, 1.0f);
            ASSERT_TRUE(encoded) << encoded.error();
            const std::string ext = f == OutputFormat::Png ? ".png" : f == OutputFormat::Webp ? ".webp" : ".jpg";
            const Reading r = exiftool_reading_inside(encoded->bytes, "encoded" + ext);
            EXPECT_EQ(r.location, "") << ext;
            EXPECT_EQ(r.value("DateTimeOriginal"), "2021:07:04 09:15:00") << ext;
        }
    }
}

// Directories that point at each other, at themselves or outside the block are each walked once and
// never read outside the block (the sanitizer build checks); the GPS pointer among them still goes.
TEST(StripGpsInExif, LoopingAndStrayDirectoryOffsets) {
    struct Shape {
        const char* name;
        std::vector<Dir> dirs;
    };
    std::vector<Shape> shapes = {
        {"IFD1 chained to itself", {Dir{{make_field()}, {}, 1, {}}, Dir{{short1(true, 0x103, 6)}, {{kTagGpsIfd, 2}}, 1, {}}, Dir{gps_fields(), {}, -1, {}}}},
        {"IFD0 chained to itself", {Dir{{make_field()}, {{kTagGpsIfd, 1}}, 0, {}}, Dir{gps_fields(), {}, -1, {}}}},
        {"Exif IFD pointing back at IFD0", {Dir{{make_field()}, {{kTagExifIfd, 1}}, -1, {}}, Dir{{date_field()}, {{kTagExifIfd, 0}, {kTagGpsIfd, 2}}, -1, {}}, Dir{gps_fields(), {}, -1, {}}}},
        {"sub-IFDs in a ring", {Dir{{make_field()}, {{330, 1}}, -1, {}}, Dir{{}, {{330, 2}}, -1, {}}, Dir{{}, {{330, 1}, {kTagGpsIfd, 3}}, -1, {}}, Dir{gps_fields(), {}, -1, {}}}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        Bytes block = build_tiff(s.dirs);
        EXPECT_TRUE(exif_has_location(block));
        EXPECT_TRUE(strip_gps_in_exif(block));
        EXPECT_FALSE(exif_has_location(block));
        // Every 32-bit field pointed far away, one at a time: nothing is read outside the block.
        const Bytes good = build_tiff(s.dirs);
        for (std::size_t at = 4; at + 4 <= good.size(); at += 2) {
            Bytes b = good;
            put32(b, at, true, 0xFFFFFFF0u);
            (void)exif_has_location(b);
            (void)strip_gps_in_exif(b);
            EXPECT_EQ(b.size(), good.size());
        }
    }
}

// A location nested deeper than is judged (the EXIF of a thumbnail inside a thumbnail) is reported, not
// passed as clean.
TEST(RemoveLocationInJpeg, LocationNestedPastWhatIsJudgedIsReported) {
    const Bytes inner = photo(gps_exif());
    const Bytes middle = photo(exif_with({Dir{{short1(true, 0x103, 6)}, {}, -1, inner}}, {}, {}, {}, 2));
    const Bytes file = photo(exif_with({Dir{{short1(true, 0x103, 6)}, {}, -1, middle}}, {}, {}, {}, 2));
    EXPECT_TRUE(jpeg_location_left(file));
    auto out = remove_location_in_jpeg(file);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "its EXIF keeps a location");
}

// A chain of directories is followed to its end; one longer than is walked cannot be judged and counts as
// holding a location.
TEST(ExifHasLocation, LongChainsOfDirectories) {
    auto chain = [](int n, bool gps_in_last) {
        std::vector<Dir> dirs(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            dirs[static_cast<std::size_t>(k)].fields = {short1(true, 0x100, static_cast<std::uint16_t>(k + 1))};
            dirs[static_cast<std::size_t>(k)].next = k + 1 < n ? k + 1 : -1;
        }
        if (gps_in_last) {
            dirs.back().links = {{kTagGpsIfd, n}};
            dirs.push_back(Dir{gps_fields(), {}, -1, {}});
        }
        return build_tiff(dirs);
    };
    struct Case {
        const char* name;
        Bytes block;
        bool located;
        bool clean_after_strip;
    } cases[] = {
        {"ten directories", chain(10, false), false, true},
        {"GPS pointer in the tenth", chain(10, true), true, true},
        {"eighty directories", chain(80, false), true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exif_has_location(c.block), c.located);
        strip_gps_in_exif(c.block);
        EXPECT_EQ(!exif_has_location(c.block), c.clean_after_strip);
    }
}

// Photoshop data in the Exif IFD may hold a copy of the EXIF (resource 0x0422); its GPS goes in place and
// the other resources stay as they were.
TEST(StripGpsInExif, PhotoshopExifCopyInsideTheBlock) {
    const Bytes copy = build_tiff({Dir{{ascii(305, "Photoshop")}, {{kTagGpsIfd, 1}}, -1, {}}, Dir{gps_fields(42), {}, -1, {}}});
    const Bytes resources = photoshop_resources({{0x0404, kIptcCaption}, {0x0422, copy}});
    Bytes block = exif_with({}, {}, {}, {blob(kTagPhotoshop, resources)});
    const Bytes before = block;
    EXPECT_TRUE(exif_has_location(block));
    EXPECT_TRUE(strip_gps_in_exif(block));
    EXPECT_FALSE(exif_has_location(block));
    const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
    const std::size_t at = text.find("8BIM");
    ASSERT_NE(at, std::string_view::npos);
    // The IPTC resource and the copy's header and IFD0 up to its GPS pointer are untouched.
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(at), before.begin() + static_cast<std::ptrdiff_t>(at + 12 + kIptcCaption.size() + 12 + 8 + 2 + 12),
                           block.begin() + static_cast<std::ptrdiff_t>(at)));
    EXPECT_EQ(block.size(), before.size());
}

// Data after the image with more lists of metadata keys than are looked at cannot be judged: the export
// check reports it rather than passing it.
TEST(RemoveLocationInJpeg, ManyKeyListsAfterTheImageAreNotJudged) {
    Bytes file = photo(plain_exif());
    const Bytes one_key_list = joined({be32(16 + 12), text_bytes("keys"), Bytes(4, 0), be32(1), be32(12), text_bytes("mdtamake")});
    for (std::size_t lists : {std::size_t{8}, std::size_t{100}}) {
        SCOPED_TRACE(lists);
        Bytes f = file;
        for (std::size_t k = 0; k < lists; ++k) f.insert(f.end(), one_key_list.begin(), one_key_list.end());
        if (lists < 64) {
            EXPECT_FALSE(jpeg_location_left(f));
        } else {
            EXPECT_EQ(jpeg_location_left(f), "the data after its image cannot be checked for a location");
        }
    }
}

// The walk in both byte orders: every GPS pointer, wherever it hangs, becomes a padding entry (tag 0xEA1C,
// type 7, count 0, value 0 in the block's order), its directory and values zeros, and nothing else changes.
TEST(StripGpsInExif, GpsPointersInEveryDirectoryInBothByteOrders) {
    for (bool le : {true, false}) {
        const auto gps = [&](std::uint32_t lat) { return Dir{gps_fields(lat, 113, le), {}, -1, {}}; };
        const Dir ifd0{{short1(le, 274, 1)}, {{kTagExifIfd, 1}}, -1, {}};
        struct Shape {
            const char* name;
            std::vector<Dir> dirs;
            std::vector<int> gps_dirs;
        } shapes[] = {
            {"Exif IFD", {ifd0, Dir{{}, {{kTagGpsIfd, 2}}, -1, {}}, gps(1)}, {2}},
            {"IFD1", {Dir{ifd0.fields, ifd0.links, 2, {}}, Dir{}, Dir{{short1(le, 0x103, 6)}, {{kTagGpsIfd, 3}}, -1, {}}, gps(2)}, {3}},
            {"interoperability IFD", {ifd0, Dir{{}, {{40965, 2}}, -1, {}}, Dir{{}, {{kTagGpsIfd, 3}}, -1, {}}, gps(3)}, {3}},
            {"a sub-IFD of two", {Dir{ifd0.fields, {{kTagExifIfd, 1}, {330, 2}}, -1, {}}, Dir{}, Dir{}, Dir{}, gps(4)}, {4}},
            {"IFD0 twice", {Dir{ifd0.fields, {{kTagExifIfd, 1}, {kTagGpsIfd, 2}, {kTagGpsIfd, 3}}, -1, {}}, Dir{}, gps(5), gps(6)}, {2, 3}},
        };
        for (Shape& s : shapes) {
            SCOPED_TRACE(std::string(s.name) + (le ? " II" : " MM"));
            if (std::string_view(s.name) == "a sub-IFD of two") {
                // SubIFDs (LONG, count 2): the list of offsets out of line, the second one holding the pointer.
                s.dirs[3].links = {{kTagGpsIfd, 4}};
            }
            Bytes block = build_tiff(s.dirs, le);
            if (std::string_view(s.name) == "a sub-IFD of two") {
                // Turn IFD0's SubIFDs entry into a list of two offsets: directory 2, then directory 3.
                auto e = find_ifd_entry(block, IfdLocation::first(), 330);
                ASSERT_TRUE(e);
                const std::size_t list = block.size();
                block.resize(list + 8);
                const std::uint32_t d2 = le ? block[*e + 8] | (block[*e + 9] << 8) : (block[*e + 10] << 8) | block[*e + 11];
                put32(block, list, le, d2);
                put32(block, list + 4, le, d2 + 2 + 4);  // directory 3 follows the empty directory 2
                put32(block, *e + 4, le, 2);
                put32(block, *e + 8, le, static_cast<std::uint32_t>(list));
            }
            const Bytes before = block;
            EXPECT_TRUE(exif_has_location(block));
            ASSERT_TRUE(strip_gps_in_exif(block));
            EXPECT_FALSE(exif_has_location(block));
            EXPECT_EQ(block.size(), before.size());
            Bytes padding(12, 0);
            put16(padding, 0, le, kTagPadding);
            put16(padding, 2, le, 7);
            std::size_t rewritten = 0;
            for (std::size_t at = 0; at + 12 <= before.size(); at += 2) {
                const bool was_pointer = (le ? before[at] | (before[at + 1] << 8) : (before[at] << 8) | before[at + 1]) == kTagGpsIfd &&
                                         (le ? before[at + 2] : before[at + 3]) == 4;
                if (was_pointer) {
                    EXPECT_TRUE(std::equal(padding.begin(), padding.end(), block.begin() + static_cast<std::ptrdiff_t>(at))) << at;
                    ++rewritten;
                }
            }
            EXPECT_EQ(rewritten, s.gps_dirs.size());
            // The orientation entry of IFD0 is untouched and still reads.
            EXPECT_EQ(find_ifd_entry(block, IfdLocation::first(), 274), find_ifd_entry(before, IfdLocation::first(), 274));
        }
    }
}

// The check says what it found and where, for each kind of data that can keep a location.
TEST(JpegLocationLeft, SaysWhatKeepsTheLocation) {
    const Bytes gps_copy = build_tiff({Dir{{ascii(305, "Photoshop")}, {{kTagGpsIfd, 1}}, -1, {}}, Dir{gps_fields(41), {}, -1, {}}});
    const Bytes app13_id = text_bytes(std::string("Photoshop 3.0\0", 14));
    const Bytes photoshop_exif = joined({app13_id, photoshop_resources({{0x0404, kIptcCaption}, {0x0422, gps_copy}})});
    const Bytes photoshop_xmp = joined({app13_id, photoshop_resources({{0x0424, text_bytes(kGpsXmp)}})});
    const Bytes xmp_app1 = text_bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + kGpsXmp);
    struct Case {
        const char* name;
        Bytes file;
        std::string why;
    } cases[] = {
        {"GPS in the EXIF", photo(gps_exif()), "its EXIF keeps a GPS directory"},
        {"XMP in the Exif IFD", photo(exif_with({}, {}, {}, {blob(kTagXmpPacket, text_bytes(kGpsXmp))})),
         "its EXIF keeps a location"},
        {"XMP segment", photo(plain_exif(), {{JPEG_APP0 + 1, xmp_app1}}), "its XMP keeps a location"},
        {"Photoshop EXIF copy", photo(plain_exif(), {{JPEG_APP0 + 13, photoshop_exif}}),
         "its Photoshop data keeps EXIF with a location"},
        {"Photoshop XMP", photo(plain_exif(), {{JPEG_APP0 + 13, photoshop_xmp}}),
         "its Photoshop data keeps XMP with a location"},
        {"GoPro data", photo(plain_exif(), {{JPEG_APP0 + 6, gopro_app6()}}), "its GoPro data keeps GPS records"},
        {"XMP between scans", between_scans(photo(plain_exif(), {}, true), segment(0xE1, xmp_app1)),
         "the segments between its scans keep a location"},
        {"appended image with GPS", joined({photo(plain_exif()), photo(gps_exif())}),
         "the data after its image keeps EXIF with a location"},
        {"appended image with Photoshop EXIF", joined({photo(plain_exif()), photo(plain_exif(), {{JPEG_APP0 + 13, photoshop_exif}})}),
         "the data after its image keeps EXIF with a location"},
        {"appended image with Photoshop XMP", joined({photo(plain_exif()), photo(plain_exif(), {{JPEG_APP0 + 13, photoshop_xmp}})}),
         "the data after its image keeps Photoshop data with a location"},
        {"appended video with a location key", joined({photo(plain_exif()), video_with_location_key()}),
         "the data after its image keeps a video's location"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jpeg_location_left(c.file).value_or("none"), c.why);
        auto out = remove_location_in_jpeg(c.file);
        ASSERT_TRUE(out) << out.error();
        EXPECT_FALSE(jpeg_location_left(*out));
    }
}

// Photoshop data in EXIF in Photoshop data..., each level with many entries that share one value: a walk
// that judged every path would judge 16^4 blocks. What lies past the bound on nested data counts as a
// location, and the check reports it rather than passing it; a file that nests as cameras do is judged.
TEST(ExifHasLocation, NestedDataSharedByManyEntries) {
    auto nest = [](int levels, std::size_t entries, bool gps_inside) {
        Bytes inner = gps_inside ? gps_exif() : plain_exif();
        // XMP without a location, of the size cameras write, which each path judges again.
        const Bytes xmp = text_bytes(xmp_packet("xmlns:dc='http://purl.org/dc/elements/1.1/' dc:description='" +
                                                std::string(8000, 'a') + "'"));
        for (int i = 0; i < levels; ++i) {
            const Bytes ps = photoshop_resources({{0x0404, kIptcCaption}, {0x0424, xmp}, {0x0422, inner}});
            ExifSpec s;
            s.ifd0 = {blob(kTagPhotoshop, ps)};
            for (std::size_t k = 1; k < entries; ++k) s.ifd0.push_back({kTagPhotoshop, 7, 4, Bytes(4, 0)});
            inner = build_exif(s);
            // Every entry points at the first one's value.
            const std::uint32_t first = static_cast<std::uint32_t>(inner[18] | (inner[19] << 8) | (inner[20] << 16) |
                                                                   (inner[21] << 24));
            for (std::size_t k = 1; k < entries; ++k) {
                put32(inner, 10 + 12 * k + 4, true, static_cast<std::uint32_t>(ps.size()));
                put32(inner, 10 + 12 * k + 8, true, first);
            }
        }
        return inner;
    };
    struct Case {
        const char* name;
        Bytes block;
        bool located;
    } cases[] = {
        {"one entry a level, three levels, no GPS", nest(3, 1, false), false},
        {"one entry a level, three levels, GPS inside", nest(3, 1, true), true},
        {"sixteen entries a level, four levels, no GPS", nest(4, 16, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exif_has_location(c.block), c.located);
        const Bytes file = photo(c.block);
        EXPECT_EQ(jpeg_location_left(file).has_value(), c.located);
        // The removal keeps to the same bound; whatever it passes holds no location.
        auto out = remove_location_in_jpeg(file);
        if (!c.located) {
            EXPECT_EQ(out.value_or(Bytes{}), file);
        }
        if (out) {
            EXPECT_FALSE(jpeg_location_left(*out));
        }
    }
}

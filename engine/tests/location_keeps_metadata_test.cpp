// Location removal takes the location and nothing else, as exiftool reads the files before and after:
// photos with rich XMP (keywords, hierarchical subjects, rating, description, place names, motion-photo
// offsets, extended XMP), Photoshop data with IPTC, later images of a multi-picture file.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../src/xmp_jpeg.hpp"
#include "exif_fixtures.hpp"
#include "multi_picture_fixture.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every prefix the packets use is declared once on rdf:RDF, so any attribute or element below
// parses.
const std::string kNs =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:lr='http://ns.adobe.com/lightroom/1.0/' "
    "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
    "xmlns:exifEX='http://cipa.jp/exif/1.0/' "
    "xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/' "
    "xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/' "
    "xmlns:dwc='http://rs.tdwg.org/dwc/index.htm' "
    "xmlns:GCamera='http://ns.google.com/photos/1.0/camera/' "
    "xmlns:Container='http://ns.google.com/photos/1.0/container/' "
    "xmlns:Item='http://ns.google.com/photos/1.0/container/item/' "
    "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
    "xmlns:GImage='http://ns.google.com/photos/1.0/image/' "
    "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'";

std::string packet(const std::string& attributes, const std::string& elements) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " +
           kNs + "><rdf:Description rdf:about='' " + attributes + ">" + elements +
           "</rdf:Description></rdf:RDF></x:xmpmeta>" + std::string(120, ' ') + "<?xpacket end='w'?>";
}

// What a tagging program and a phone write: keywords, subjects, rating, description, place names, and
// the location as attributes, as elements, in structs and as Darwin Core coordinates.
std::string rich_xmp(const std::string& attributes = "", const std::string& elements = "") {
    // ISOSpeedLatitudeyyy contains "Latitude" but is no location. It sits among the GPS attributes
    // so the test can show removal keeps it; location_tag excludes it and kRichKept requires it.
    return packet(
        "xmp:Rating='4' photoshop:City='Kowloon' Iptc4xmpCore:Location='Harbour front' "
        "exif:GPSLatitude='22,30.0N' "
        "exif:GPSLongitude='113,54.0E' exifEX:ISOSpeedLatitudeyyy='400' " +
            attributes,
        "<dc:subject><rdf:Bag><rdf:li>sunset</rdf:li><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject>"
        "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Harbour</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Ferries at "
        "dusk</rdf:li></rdf:Alt></dc:description>"
        "<exif:GPSAltitude>87/10</exif:GPSAltitude><exif:GPSMapDatum><![CDATA[WGS-84]]></exif:GPSMapDatum>"
        "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li "
        "rdf:parseType='Resource'><Iptc4xmpExt:City>Kowloon</Iptc4xmpExt:City>"
        "<Iptc4xmpExt:GPSLatitude>22.5</Iptc4xmpExt:GPSLatitude><Iptc4xmpExt:GPSLongitude>113.9</"
        "Iptc4xmpExt:GPSLongitude>"
        "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>"
        "<dwc:Location rdf:parseType='Resource'><dwc:locality>Victoria Harbour</dwc:locality>"
        "<dwc:decimalLatitude>22.5</dwc:decimalLatitude><dwc:verbatimCoordinates>22 30 N 113 54 "
        "E</dwc:verbatimCoordinates>"
        "</dwc:Location>" +
            elements);
}

Bytes xmp_app1(const std::string& p) {
    return text_bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + p);
}

// Keeps the first 32 characters of md5sum's output, the hex digest without the file name, in upper
// case.
std::string md5sum(const std::string& text) {
    const std::string path = temp_path("keeps-md5");
    write_file(path, text_bytes(text));
    std::string out = run("md5sum '" + path + "'");
    std::remove(path.c_str());
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out.substr(0, 32);
}

// Each piece is ceil(size / pieces) bytes and is prefixed with the identifier and its NUL (35
// bytes), the GUID, the total length and the piece's offset, both as four big-endian bytes. For
// 3500 bytes in 3 pieces the step is 1167, the offsets are 0, 1167 and 2334, and the last piece is
// 1166 bytes. An empty packet gives no chunks.
std::vector<Bytes> extension_chunks(const std::string& guid, const std::string& whole, std::size_t pieces) {
    std::vector<Bytes> out;
    const std::size_t step = (whole.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < whole.size(); at += step) {
        std::string s = std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid;
        for (std::uint32_t v : {static_cast<std::uint32_t>(whole.size()), static_cast<std::uint32_t>(at)})
            for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
        s += whole.substr(at, step);
        out.push_back(text_bytes(s));
    }
    return out;
}

Bytes gps_exif(std::vector<Field> ifd0 = {}) {
    ExifSpec s;
    s.ifd0 = std::move(ifd0);
    s.ifd0.insert(s.ifd0.begin(), short1(true, 274, 1));
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    s.gps = std::vector<Field>{ascii(1, "N"), rationals(true, 2, {22, 30, 0}), ascii(3, "E"),
                               rationals(true, 4, {113, 54, 0})};
    return build_exif(s);
}

// Photoshop resources: IPTC with City and keywords, XMP with a place name and a location, EXIF with GPS.
Bytes photoshop_resources() {
    // One dataset whose two-byte length has a high byte of zero, so a value must stay under 256
    // bytes.
    auto iptc = [](std::uint8_t dataset, const std::string& v) {
        std::string r =
            std::string{'\x1C', '\x02', static_cast<char>(dataset), '\0', static_cast<char>(v.size())} + v;
        return text_bytes(r);
    };
    Bytes iptc_data = iptc(90, "Kowloon");
    for (const Bytes& b : {iptc(25, "sunset"), iptc(120, "Ferries at dusk")})
        iptc_data.insert(iptc_data.end(), b.begin(), b.end());
    const std::string xmp = packet("photoshop:State='HK' exif:GPSLatitude='22,30.0N'", "");
    Bytes out;
    // The resources hold IPTC, XMP with a state and a latitude, and a full EXIF block with GPS.
    // All three kinds of Photoshop data are checked at once.
    for (const auto& [id, data] : std::vector<std::pair<std::uint16_t, Bytes>>{
             {0x0404, iptc_data}, {0x0424, text_bytes(xmp)}, {0x0422, gps_exif()}}) {
        Bytes r = {'8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                   0,   0};
        for (int k = 3; k >= 0; --k) r.push_back(static_cast<std::uint8_t>(data.size() >> (8 * k)));
        r.insert(r.end(), data.begin(), data.end());
        // Odd data gets one zero pad byte while the size field keeps the odd count.
        if (data.size() % 2) r.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A short video as phones append to a motion photo, with a QuickTime location atom in its user data.
std::string video_with_location() {
    auto be32 = [](std::size_t v) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; ++k)
            b[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * (3 - k))) & 0xFF);
        return b;
    };
    auto box = [&](const std::string& type, const std::string& payload) {
        return be32(8 + payload.size()) + type + payload;
    };
    const std::string place = "+22.5000+113.9000/";
    // The 100-byte movie header payload has its time scale, rate, volume, matrix and next track
    // fields set at fixed offsets.
    std::string mvhd(100, '\0');
    mvhd.replace(12, 4, be32(1000));
    mvhd.replace(20, 4, be32(0x10000));
    mvhd[24] = 1;
    mvhd.replace(36, 4, be32(0x10000));
    mvhd.replace(52, 4, be32(0x10000));
    mvhd.replace(68, 4, be32(0x40000000));
    mvhd.replace(96, 4, be32(2));
    return box("ftyp", std::string("isom\0\0\x02\0isommp41", 16)) +
           box("moov", box("mvhd", mvhd) +
                           box("udta", box("\xA9xyz", std::string{'\0', static_cast<char>(place.size()),
                                                                  '\x15', '\xC7'} +
                                                          place)));
}

Bytes jpeg_image(std::optional<Bytes> exif, std::vector<std::pair<int, Bytes>> extra, int width, int seed) {
    JpegSpec s;
    s.width = width;
    s.height = 12;
    s.exif = std::move(exif);
    s.extra = std::move(extra);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(s.width * s.height * 3));
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(seed) * 31);
    return make_jpeg(s, &pixels);
}

// A motion photo from a phone: EXIF with GPS, rich XMP naming the appended video, its extended XMP,
// Photoshop data, a later image in a multi-picture index, and the video with its own location after it.
Bytes motion_photo() {
    // Built first, because its size goes into both MicroVideoOffset and the video item's Length.
    const std::string video = video_with_location();
    const std::string extension = packet("GImage:Mime='image/jpeg' drone-dji:GpsLatitude='22.5'",
                                         "<GImage:Data>" + std::string(3000, 'Q') + "</GImage:Data>");
    // The extended packet's GUID is its MD5 in upper-case hex, and the main packet names it in
    // HasExtendedXMP.
    const std::string guid = md5sum(extension);
    const std::string main = rich_xmp(
        "GCamera:MicroVideo='1' GCamera:MicroVideoVersion='1' GCamera:MicroVideoOffset='" +
            std::to_string(video.size()) +
            "' GCamera:MicroVideoPresentationTimestampUs='0' xmpNote:HasExtendedXMP='" + guid + "'",
        "<Container:Directory><rdf:Seq><rdf:li rdf:parseType='Resource'><Container:Item "
        "Item:Mime='image/jpeg' "
        "Item:Semantic='Primary' Item:Length='0'/></rdf:li><rdf:li rdf:parseType='Resource'><Container:Item "
        "Item:Mime='video/mp4' Item:Semantic='MotionPhoto' Item:Length='" +
            std::to_string(video.size()) + "'/></rdf:li></rdf:Seq></Container:Directory>");
    std::vector<std::pair<int, Bytes>> extra = {{JPEG_APP0 + 1, xmp_app1(main)}};
    for (Bytes& chunk : extension_chunks(guid, extension, 2))
        extra.emplace_back(JPEG_APP0 + 1, std::move(chunk));
    extra.emplace_back(JPEG_APP0 + 13, [] {
        Bytes b = text_bytes(std::string("Photoshop 3.0\0", 14));
        Bytes r = photoshop_resources();
        b.insert(b.end(), r.begin(), r.end());
        return b;
    }());
    // With the main XMP, two extension chunks and APP13 as extras, this is 6. The index therefore
    // goes after every segment of the first image.
    const std::size_t segments = 1 + 1 + extra.size();  // JFIF APP0, EXIF, the rest
    const Bytes first = jpeg_image(gps_exif(), extra, 32, 1);
    // The later image has extended XMP too: there it is blanked in place, nothing may move.
    std::vector<std::pair<int, Bytes>> later_extra = {
        {JPEG_APP0 + 1, xmp_app1(rich_xmp("xmpNote:HasExtendedXMP='" + guid + "'"))}};
    for (Bytes& chunk : extension_chunks(guid, extension, 3))
        later_extra.emplace_back(JPEG_APP0 + 1, std::move(chunk));
    const Bytes later = jpeg_image(gps_exif(), later_extra, 16, 2);
    // The video is appended last, so it starts exactly its own size, the value given as
    // MicroVideoOffset, before the file's end.
    Bytes file = multi_picture_fixture::join(
        first, multi_picture_fixture::after_segments(first, static_cast<int>(segments)), {later});
    file.insert(file.end(), video.begin(), video.end());
    return file;
}

// A camera photo as a tagging program leaves it: rich XMP, EXIF GPS, and IPTC City in Photoshop data.
Bytes tagged_photo() {
    Bytes app13 = text_bytes(std::string("Photoshop 3.0\0", 14));
    Bytes r = photoshop_resources();
    app13.insert(app13.end(), r.begin(), r.end());
    // No extension or later image: the plain tagging case, with the same Photoshop data and rich
    // XMP as the motion photo.
    return jpeg_image(gps_exif(), {{JPEG_APP0 + 1, xmp_app1(rich_xmp())}, {JPEG_APP0 + 13, app13}}, 24, 3);
}

// EXIF as a TIFF file or a JPEG source carries it: XMP (tag 700) and Photoshop data (34377) in IFD0.
std::vector<Field> ifd0_xmp_and_photoshop() {
    const Bytes xmp = text_bytes(rich_xmp());
    const Bytes ps = photoshop_resources();
    // Field types 1 and 7, each counted in bytes.
    return {{kTagXmpPacket, 1, static_cast<std::uint32_t>(xmp.size()), xmp},
            {kTagPhotoshop, 7, static_cast<std::uint32_t>(ps.size()), ps}};
}

// A 4 x 2 grey TIFF whose IFD0 holds the XMP and Photoshop data.
Bytes tiff_photo() {
    std::vector<Field> ifd0 = {short1(true, 256, 4), short1(true, 257, 2), short1(true, 258, 8),
                               short1(true, 259, 1), short1(true, 262, 1), long1(true, 273, 0),
                               short1(true, 277, 1), short1(true, 278, 2), long1(true, 279, 8)};
    for (Field& f : ifd0_xmp_and_photoshop()) ifd0.push_back(std::move(f));
    ExifSpec s;
    s.ifd0 = std::move(ifd0);
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    Bytes file = build_exif(s);
    // The block size before the pixels are appended is where they start.
    const std::size_t pixels = file.size();
    for (std::uint8_t v : {10, 60, 110, 160, 200, 220, 240, 250}) file.push_back(v);
    auto strip = find_ifd_entry(file, IfdLocation::first(), 273);
    // The strip entry was written as 0 because the block size was not yet known. Its four-byte
    // value sits 8 bytes into the 12-byte IFD entry, and is patched here to point at the 8 pixel
    // bytes.
    put32(file, *strip + 8, true, static_cast<std::uint32_t>(pixels));
    return file;
}

using Tags = std::map<std::string, std::string>;

// exiftool's reading of every document in the file (the later images and the video included), one
// entry per "Document:Group:Tag"; the file system's own entries left out.
Tags exiftool_tags(const Bytes& file, const std::string& name) {
    const std::string path = temp_path("keeps-" + name);
    write_file(path, file);
    // Output is JSON, one object per file. stderr is dropped so warnings cannot break the parse.
    const std::string out = run("exiftool -a -G3:1 -ee -u -scanForXMP -j '" + path + "' 2>/dev/null");
    std::remove(path.c_str());
    Tags tags;
    // Parsing with exceptions off gives a discarded value, not an array, on bad output, and an
    // empty map is then returned.
    auto json = nlohmann::json::parse(out, nullptr, false);
    if (!json.is_array() || json.empty()) return tags;
    for (const auto& [key, value] : json[0].items()) {
        // The file system entries, the source name and the tool version differ between the before
        // and after temp files, so they are left out of every comparison.
        if (key == "SourceFile" || key.starts_with("System:") || key.find(":System:") != std::string::npos ||
            key.ends_with("ExifToolVersion"))
            continue;
        // The JSON dump of the value is kept, so a number and a string of the same text still
        // compare as different.
        tags[key] = value.dump();
    }
    return tags;
}

// A tag that names a location, as exiftool calls it (struct fields flattened into the name).
bool location_tag(std::string key) {
    // If the key has no colon, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
    // key.
    key = key.substr(key.rfind(':') + 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Checked before the word list, which would otherwise match "latitude";
    // "Doc2:XMP-drone-dji:GPSLatitude" still counts through "gps".
    if (key.starts_with("isospeedlatitude")) return false;
    for (std::string_view w :
         {"gps", "latitude", "longitude", "altitude", "verbatimcoordinates", "footprintwkt"})
        if (key.find(w) != std::string::npos) return true;
    return false;
}

// Runs any command on a temp copy, with extra arguments after the path and stderr merged in.
std::string decoded(const Bytes& file, const std::string& command, const std::string& name,
                    const std::string& then = "") {
    const std::string path = temp_path("keeps-pixels-" + name);
    write_file(path, file);
    std::string out = run(command + " '" + path + "' " + then + " 2>&1");
    std::remove(path.c_str());
    return out;
}

struct Expect {
    std::vector<std::string> kept;     // tags (without the document) that must be there after
    std::vector<std::string> located;  // location tags that must be there before
};

// Before and after differ in location tags alone (and in the GUID of an extension that was blanked).
void expect_only_location_differs(const Tags& before, const Tags& after, const Expect& e) {
    std::set<std::string> keys;
    for (const auto& [k, v] : before) keys.insert(k);
    for (const auto& [k, v] : after) keys.insert(k);
    // Runs over the union of keys, so a tag that vanished and a tag that appeared are both
    // checked.
    for (const std::string& k : keys) {
        const bool in_before = before.contains(k), in_after = after.contains(k);
        if (location_tag(k)) {
            // GoogleTest builds a message only when the check fails, so at() is called only when
            // the key is present after.
            EXPECT_FALSE(in_after) << k << " = " << after.at(k);
            continue;
        }
        // The extension's GUID follows its blanked bytes; the GPS directory's pointer becomes padding, a
        // video's location atom a free atom.
        if (k.ends_with("XMP-xmpNote:HasExtendedXMP") || k.ends_with("IFD0:Padding") ||
            k.ends_with("UserData:Unknown_free")) {
            EXPECT_TRUE(in_after) << k;
            continue;
        }
        // A key taken from the union that is missing before must be present after, so at() in the
        // message is reached only then. The assertion stops the test at the first tag that came or
        // went.
        ASSERT_TRUE(in_before && in_after) << k << (in_before ? " is gone" : " is new: " + after.at(k));
        EXPECT_EQ(before.at(k), after.at(k)) << k;
    }
    // "IPTC:City" matches IPTC2:City too, as exiftool numbers some groups.
    auto has = [](const Tags& tags, const std::string& tag) {
        // group is the text before the first colon, and name runs from that colon on. For
        // "XMP-photoshop:City" against "Doc2:XMP-photoshop:City", the key ends in ":City" and the
        // rest's last segment starts with "XMP-photoshop", so it matches.
        const std::string group = tag.substr(0, tag.find(':')), name = tag.substr(tag.find(':'));
        for (const auto& [k, v] : tags) {
            if (k == tag) return true;
            if (!k.ends_with(name)) continue;
            const std::string rest = k.substr(0, k.size() - name.size());
            if (rest.substr(rest.rfind(':') == std::string::npos ? 0 : rest.rfind(':') + 1)
                    .starts_with(group))
                return true;
        }
        return false;
    };
    for (const std::string& t : e.kept) EXPECT_TRUE(has(after, t)) << t;
    for (const std::string& t : e.located) EXPECT_TRUE(has(before, t)) << t;
}

// Non-location tags the rich XMP and the Photoshop data carry; each must still be read after
// removal.
const std::vector<std::string> kRichKept = {"XMP-dc:Subject",
                                            "XMP-lr:HierarchicalSubject",
                                            "XMP-xmp:Rating",
                                            "XMP-dc:Description",
                                            "XMP-photoshop:City",
                                            "XMP-iptcCore:Location",
                                            "XMP-iptcExt:LocationCreatedCity",
                                            "XMP-exifEX:ISOSpeedLatitudeyyy",
                                            "IPTC:City",
                                            "IPTC:Keywords",
                                            "XMP-photoshop:State"};
// These must be read before removal, which proves each kind of location was really present and not
// merely absent after.
const std::vector<std::string> kRichLocated = {"XMP-exif:GPSLatitude", "XMP-exif:GPSAltitude",
                                               "XMP-exif:GPSMapDatum",
                                               "XMP-iptcExt:LocationCreatedGPSLatitude", "GPS:GPSLatitude"};

}  // namespace

TEST(LocationRemoval, ExiftoolSeesOnlyTheLocationGoFromJpegFiles) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> kept, located;
    } cases[] = {
        {"tagged camera photo", tagged_photo(), {}, {}},
        {"motion photo with extended XMP and a later image",
         motion_photo(),
         {"XMP-GCamera:MicroVideo", "XMP-GCamera:MicroVideoOffset", "XMP-Container:DirectoryItemLength",
          "XMP-GImage:ImageData", "MPImage2:MPImageStart", "Doc2:XMP-GImage:ImageData",
          "Doc2:XMP-dc:Subject"},
         {"XMP-drone-dji:GPSLatitude", "Doc2:XMP-drone-dji:GPSLatitude"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = remove_location_in_jpeg(c.file);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->size(), c.file.size());  // every offset into the file holds
        Expect e{kRichKept, kRichLocated};
        // Per-case tags add to the shared lists; the motion photo adds its video offsets, extended
        // XMP and second-document tags.
        e.kept.insert(e.kept.end(), c.kept.begin(), c.kept.end());
        e.located.insert(e.located.end(), c.located.begin(), c.located.end());
        const Tags before = exiftool_tags(c.file, "before.jpg"), after = exiftool_tags(*out, "after.jpg");
        expect_only_location_differs(before, after, e);
        EXPECT_EQ(decoded(*out, "djpeg -pnm", "out.jpg"), decoded(c.file, "djpeg -pnm", "in.jpg"));
        // The later image is taken out through the index with exiftool -b, so it must still be
        // found where the index says.
        for (const char* image : {"MPImage2"}) {
            const std::string take = std::string("exiftool -b -") + image;
            const std::string was = decoded(c.file, take, "mp-in.jpg"),
                              now = decoded(*out, take, "mp-out.jpg");
            // Equal sizes show the later image was blanked in place and not rebuilt.
            EXPECT_EQ(now.size(), was.size());
            if (!was.empty()) {
                EXPECT_EQ(decoded(text_bytes(now), "djpeg -pnm", "mp-now.jpg"),
                          decoded(text_bytes(was), "djpeg -pnm", "mp-was.jpg"));
            }
        }
        // The video is where the offset says, and loses its location alone.
        if (std::string(c.name).starts_with("motion")) {
            // The video is the file's last bytes before and after, so the same length cut from the
            // end holds it both times.
            const std::size_t video = video_with_location().size();
            const Bytes was(c.file.end() - static_cast<std::ptrdiff_t>(video), c.file.end());
            const Bytes now(out->end() - static_cast<std::ptrdiff_t>(video), out->end());
            expect_only_location_differs(
                exiftool_tags(was, "video-before.mp4"), exiftool_tags(now, "video-after.mp4"),
                {{"QuickTime:MajorBrand", "QuickTime:MovieHeaderVersion"}, {"UserData:GPSCoordinates"}});
        }
    }
}

TEST(LocationRemoval, ExiftoolSeesOnlyTheLocationGoFromTiffPngAndWebp) {
    // A TIFF file is an EXIF block: its IFD0 XMP and Photoshop data are blanked where they lie.
    const Bytes tiff = tiff_photo();
    Bytes tiff_out = tiff;
    // True is expected because the TIFF's rich XMP and Photoshop data hold locations to remove.
    EXPECT_TRUE(strip_gps_in_exif(tiff_out));
    EXPECT_EQ(tiff_out.size(), tiff.size());
    expect_only_location_differs(exiftool_tags(tiff, "before.tif"), exiftool_tags(tiff_out, "after.tif"),
                                 {kRichKept, kRichLocated});
    // Both are read as raw 8-bit grey, so the strip offset must still point at unchanged pixels.
    EXPECT_EQ(decoded(tiff_out, "convert", "out.tif", "-depth 8 gray:-"),
              decoded(tiff, "convert", "in.tif", "-depth 8 gray:-"));

    // PNG and WebP outputs carry a JPEG source's EXIF block, stripped as the export strips it.
    DecodedPhoto photo;
    photo.width = 8;
    photo.height = 6;
    photo.pixels.resize(8 * 6 * 3);
    for (std::size_t k = 0; k < photo.pixels.size(); ++k) photo.pixels[k] = static_cast<std::uint8_t>(k * 11);
    // gps_exif with extra IFD0 fields puts XMP and Photoshop data in the block beside the GPS
    // directory.
    photo.exif = gps_exif(ifd0_xmp_and_photoshop());
    // Only the copy's EXIF is stripped. Encoding both and comparing isolates what the encoder
    // carries across.
    DecodedPhoto stripped = photo;
    EXPECT_TRUE(strip_gps_in_exif(*stripped.exif));
    for (auto [format, ext] :
         {std::pair{OutputFormat::Png, ".png"}, std::pair{OutputFormat::Webp, ".webp"}}) {
        SCOPED_TRACE(ext);
        auto before = encode_image(photo, format, 90, 1.0f), after = encode_image(stripped, format, 90, 1.0f);
        ASSERT_TRUE(before && after);
        expect_only_location_differs(exiftool_tags(before->bytes, std::string("before") + ext),
                                     exiftool_tags(after->bytes, std::string("after") + ext),
                                     {kRichKept, kRichLocated});
        EXPECT_EQ(decoded(after->bytes, "convert", std::string("out") + ext, "-depth 8 rgb:-"),
                  decoded(before->bytes, "convert", std::string("in") + ext, "-depth 8 rgb:-"));
    }
}

TEST(ExtendedXmpGuid, IsTheMd5OfThePacket) {
    // MD5 pads in 64-byte blocks. 55 bytes is the longest message that still fits in one block
    // with its padding, and 64 needs a second block, so both sides of that limit are tested
    // alongside empty and longer text.
    for (std::string text : {std::string(), std::string("abc"), std::string(1000, 'x') + "<x:xmpmeta/>",
                             std::string(55, 'a'), std::string(64, 'b')})
        EXPECT_EQ(xmp_jpeg::md5_hex(text), md5sum(text)) << text.size();
}

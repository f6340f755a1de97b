// Location removal from JPEG files as an independent reader (exiftool) sees it: XMP of every namespace,
// extended XMP, stray bytes between segments, and files whose location cannot be removed in place.
#include "quillory/engine/exif.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../src/jpeg_segments.hpp"
#include "../src/xmp_location.hpp"
#include "exif_fixtures.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

// RDF namespace URI that packet() declares for the rdf prefix, so the rdf:Description it builds is
// one the XMP reader and exiftool can parse.
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// One rdf:Description with the given namespace declarations, attributes and child elements.
std::string packet(const std::string& xmlns, const std::string& attributes, const std::string& elements = "") {
    // Caller-supplied xmlns declarations and attributes are spliced into the Description's opening
    // tag, and elements go between its tags. A malformed argument therefore yields a malformed
    // packet, which some cases rely on.
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" +
           kRdf + "'><rdf:Description rdf:about='' " + xmlns + " " + attributes + ">" + elements +
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// Joins an APP1 identifier and payload into the segment body that make_jpeg stores. The marker and
// length bytes are not part of it.
Bytes app1(const std::string& header, const std::string& body) {
    std::string s = header + body;
    return Bytes(s.begin(), s.end());
}

// Built with an explicit length of 29 (28 characters plus the terminating NUL) because a plain
// literal would stop at the NUL, and readers match the identifier including it.
const std::string kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
// Same construction as kXmpHeader: 34 characters plus the NUL, 35 bytes in all.
const std::string kExtHeader("http://ns.adobe.com/xmp/extension/\0", 35);
const std::string kDji = "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'";
const std::string kDc = "xmlns:dc='http://purl.org/dc/elements/1.1/'";

// Extended XMP chunks: GUID, full length, offset, part of the packet.
std::vector<Bytes> extension_chunks(const std::string& guid, const std::string& whole, std::size_t pieces,
                                    std::uint32_t stated_length = 0) {
    std::vector<Bytes> out;
    // A nonzero stated_length replaces the true packet size in every chunk, so the chunks disagree
    // with the data they hold. This is how the "does not fit its length" case is made.
    std::uint32_t full = stated_length ? stated_length : static_cast<std::uint32_t>(whole.size());
    // Ceiling division so that pieces chunks cover the whole packet. For example, 3200 characters
    // in 3 pieces gives a step of 1067 and chunks at 0, 1067 and 2134, the last holding 1066.
    std::size_t step = (whole.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < whole.size(); at += step) {
        std::string s = kExtHeader + guid;
        // Full length and then this chunk's offset, each as four big-endian bytes, following the
        // 32-character GUID.
        for (std::uint32_t v : {full, static_cast<std::uint32_t>(at)})
            for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
        s += whole.substr(at, step);
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

// One EXIF block shared by the tests. It holds an ifd0 short, an EXIF date that later checks read
// back as DateTimeOriginal to prove non-location data survives, and four GPS fields with N and E
// references.
Bytes gps_exif() {
    ExifSpec s;
    s.ifd0 = {short1(true, 274, 1)};
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    s.gps = std::vector<Field>{ascii(1, "N"), rationals(true, 2, {22, 30, 0}), ascii(3, "E"), rationals(true, 4, {113, 54, 0})};
    return build_exif(s);
}

// exiftool's location tags of a file, one "Group:Tag value" per line; empty when it finds none.
std::string exiftool_location(const Bytes& file, const std::string& name) {
    // Each call writes to its own temp file, named from name, and deletes it after exiftool runs.
    std::string path = temp_path("location-" + name + ".jpg");
    write_file(path, file);
    // -q -q hides messages, -a keeps duplicate tags, -G1 prefixes each tag with its group, -s
    // prints short names and -n gives numeric values. stderr is merged, so any error also makes
    // the result non-empty and fails the empty checks.
    std::string out = run("exiftool -q -q -a -G1 -s -n '-gps*' '-*latitude*' '-*longitude*' '-*altitude*' '" + path +
                          "' 2>&1");
    std::remove(path.c_str());
    return out;
}

std::string exiftool_tag(const Bytes& file, const std::string& name, const std::string& tag) {
    std::string path = temp_path("location-tag-" + name + ".jpg");
    write_file(path, file);
    // -s3 prints only the value. exiftool ends it with a newline, which the expected strings and
    // lengths below include.
    std::string out = run("exiftool -q -q -s3 '-" + tag + "' '" + path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

// A primary JPEG whose MPF index (APP2 "MPF\0", big-endian) lists `secondary`, stored right after it, as
// phones and cameras store their previews.
Bytes with_mpf_image(JpegSpec primary, const Bytes& secondary) {
    // "MPF\0", then "MM" for big-endian, the 42 TIFF magic, an IFD offset of 8, and an entry count
    // of 3.
    Bytes index{'M', 'P', 'F', 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3};
    // Writes one 12-byte IFD entry: tag and type packed into the first big-endian word, then
    // count, then value.
    auto put = [&index](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        for (std::uint32_t v : {std::uint32_t{tag} << 16 | type, count, value})
            for (int k = 3; k >= 0; --k) index.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    put(0xB000, 7, 4, 0x30313030);  // version "0100"
    put(0xB001, 4, 1, 2);           // two images
    // The entry list is two 16-byte entries. Its offset from the TIFF header is 8 for the header,
    // 2 for the count, 3×12 for the entries and 4 for the next-IFD word, which is 50.
    put(0xB002, 7, 32, 8 + 2 + 3 * 12 + 4);
    // Next-IFD offset of zero, so there is no further IFD.
    index.insert(index.end(), {0, 0, 0, 0});
    // entries counts the 4-byte "MPF\0" too, so base + entries - 4 is where the 32 zero bytes of
    // the entry list start in the file.
    const std::size_t entries = index.size();
    // The entries stay zero until the file exists, because sizes and offsets depend on the final
    // layout.
    index.resize(entries + 32, 0);
    // Placed first among the extra segments, so the first "MPF\0" found in the file is this index.
    primary.extra.insert(primary.extra.begin(), {JPEG_APP0 + 2, index});
    Bytes file = make_jpeg(primary);
    const std::string mpf("MPF\0", 4);
    const std::size_t base = std::string(file.begin(), file.end()).find(mpf) + 4;  // the index's TIFF header
    const std::size_t entry2 = base + entries - 4 + 16;
    auto set32 = [&file](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(v >> (8 * (3 - k)));
    };
    // First word of entry 1. Its offset field, at +8, stays zero as reserved by resize.
    set32(base + entries - 4, 0x030000);  // the primary image: its size, offset 0
    // Taken before the secondary is appended, so this is the primary's full size.
    set32(base + entries - 4 + 4, static_cast<std::uint32_t>(file.size()));
    set32(entry2, 0x010001);
    set32(entry2 + 4, static_cast<std::uint32_t>(secondary.size()));
    // MPF offsets count from the TIFF header at base. The secondary will start at file.size(), so
    // its offset is file.size() - base.
    set32(entry2 + 8, static_cast<std::uint32_t>(file.size() - base));
    file.insert(file.end(), secondary.begin(), secondary.end());
    return file;
}

// exiftool's location tags of the images an MPF index lists, which it reads with -ee.
std::string exiftool_embedded_location(const Bytes& file, const std::string& name) {
    std::string path = temp_path("location-mpf-" + name + ".jpg");
    write_file(path, file);
    std::string out = run("exiftool -q -q -ee -a -G3 -s -n '-gps*' '-*latitude*' '-*longitude*' '" + path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

}  // namespace

// Covers upper, lower and mixed case GPS prefixes, plain Latitude and Longitude, and altitude
// names, against names that merely contain GPS or have no location meaning. The empty name must be
// false.
TEST(XmpLocation, NamesThatCarryALocation) {
    struct Case {
        const char* name;
        bool location;
    } cases[] = {
        {"GPSLatitude", true}, {"GpsLongitude", true}, {"gpsTimeStamp", true}, {"Latitude", true},
        {"Longitude", true},   {"AbsoluteAltitude", true}, {"RelativeAltitude", true}, {"FlightYawDegree", false},
        {"City", false},       {"format", false}, {"HasGPS", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp::location_name(c.name), c.location) << c.name;
}

TEST(XmpLocation, PacketsTheReaderCannotParseAreJudgedByTheirText) {
    using namespace std::string_literals;
    // Packets the reader cannot parse must still be judged. The "s literal keeps the embedded NULs
    // of the UTF-16 case, which has to count as located.
    struct Case {
        const char* name;
        std::string packet;
        bool location;
    } cases[] = {
        {"cut, with a GPS name", "<x:xmpmeta><rdf:RDF><exif:GPSAltitude>12", true},
        {"cut, with a latitude name", "<x:xmpmeta><rdf:RDF><Camera:LATITUDE>1", true},
        {"cut, no location name", "<x:xmpmeta><rdf:RDF><dc:format>image/jpeg", false},
        {"UTF-16 text", "<\0x\0:\0x\0m\0p\0"s, true},
        {"parsed, no location", packet(kDc, "dc:format='image/jpeg'"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp::inspect(c.packet).location, c.location) << c.name;
}

TEST(StripXmpGpsInJpeg, EveryNamespaceWithALocationAsExiftoolReadsIt) {
    // Attribute form of a drone's coordinates, used by several cases below.
    const std::string dji = "drone-dji:GpsLatitude='22.5' drone-dji:GpsLongitude='113.9'";
    struct Case {
        const char* name;
        Bytes segment;
        bool removed;
    } cases[] = {
        {"drone-dji GpsLatitude", app1(kXmpHeader, packet(kDji, dji)), true},
        {"drone-dji altitude only", app1(kXmpHeader, packet(kDji, "drone-dji:AbsoluteAltitude='+87.20'")), true},
        {"own namespace Latitude/Longitude",
         app1(kXmpHeader, packet("xmlns:Camera='http://example.com/camera/1.0/'", "Camera:Latitude='22.5' Camera:Longitude='113.9'")),
         true},
        {"exif GPS as elements",
         app1(kXmpHeader, packet("xmlns:exif='http://ns.adobe.com/exif/1.0/'", "",
                                 "<exif:GPSLatitude>22,30.0N</exif:GPSLatitude><exif:GPSLongitude>113,54.0E</exif:GPSLongitude>")),
         true},
        {"GPS in a struct field",
         app1(kXmpHeader,
              packet("xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/'", "",
                     "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType='Resource'><Iptc4xmpExt:GPSLatitude>22.5"
                     "</Iptc4xmpExt:GPSLatitude><Iptc4xmpExt:GPSLongitude>113.9</Iptc4xmpExt:GPSLongitude></rdf:li></rdf:Bag>"
                     "</Iptc4xmpExt:LocationCreated>")),
         true},
        {"non-standard header", app1(std::string("XMP\0://ns.adobe.com/xap/1.0/\0", 29), packet(kDji, dji)), true},
        {"packet that does not parse", app1(kXmpHeader, "<x:xmpmeta><rdf:RDF><drone-dji:GpsLatitude>22.5"), true},
        // Cameras write properties twice, which the XMP toolkit refuses and exiftool reads.
        {"duplicate properties with a location",
         app1(kXmpHeader, packet("xmlns:exif='http://ns.adobe.com/exif/1.0/'", "exif:GPSLatitude='22,30.0N'",
                                 "<exif:GPSLatitude>22,30.0N</exif:GPSLatitude>")),
         true},
        {"duplicate properties without a location",
         app1(kXmpHeader, packet(kDc, "dc:format='image/jpeg'", "<dc:format>image/jpeg</dc:format>")), false},
        {"no location", app1(kXmpHeader, packet(kDc, "dc:format='image/jpeg'")), false},
        {"GPS words only in a value", app1(kXmpHeader, packet(kDc, "dc:format='exif:GPSLatitude 22.5'")), false},
    };
    for (const auto& c : cases) {
        JpegSpec s;
        s.exif = gps_exif();
        s.extra = {{JPEG_APP0 + 1, c.segment}};
        // XMP stripping is tested on a file whose EXIF GPS is already gone, so only the XMP
        // location can reach exiftool.
        const Bytes file = strip_gps_in_jpeg(make_jpeg(s));  // the EXIF step first, as the export does
        // What exiftool reads once the EXIF GPS is gone: the XMP location, or nothing.
        const std::string before = exiftool_location(file, "before");
        // Before the XMP step, exiftool finds nothing only where there is no location, or where
        // the packet is too broken for exiftool to read even though it names a latitude.
        EXPECT_EQ(before.empty(), !c.removed || std::string(c.name) == "packet that does not parse") << c.name << before;
        Bytes out = strip_xmp_gps_in_jpeg(file);
        const std::string after = exiftool_location(out, "after");
        EXPECT_EQ(after, "") << c.name;
        if (c.removed) {
            // A removed location keeps the file size, so offsets elsewhere do not move.
            EXPECT_EQ(out.size(), file.size()) << c.name;  // blanked in place
            EXPECT_FALSE(jpeg_location_left(out)) << c.name;
        } else {
            // Without a location the file must come back byte for byte, and its dc:format must
            // still read.
            EXPECT_EQ(out, file) << c.name;
            EXPECT_NE(exiftool_tag(out, "kept", "xmp-dc:format"), "") << c.name;
        }
        // The EXIF date must survive both steps in every case.
        EXPECT_EQ(exiftool_tag(out, "date", "DateTimeOriginal"), "2021:07:04 09:15:00\n") << c.name;
        // jpeg_location_left returns an optional reason, which here must be set exactly for the
        // located cases.
        EXPECT_EQ(bool(jpeg_location_left(file)), c.removed) << c.name;
    }
}

TEST(StripXmpGpsInJpeg, ExtendedXmpKeepsAllButItsLocation) {
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string main_packet =
        packet(kDc + " xmlns:xmpNote='http://ns.adobe.com/xmp/note/'", "dc:format='image/jpeg' xmpNote:HasExtendedXMP='" + guid + "'");
    const std::string located = packet(kDji, "drone-dji:GpsLatitude='22.5' drone-dji:GpsLongitude='113.9'",
                                       "<drone-dji:Note>" + std::string(3000, 'x') + "</drone-dji:Note>");
    const std::string plain = packet(kDc, "", "<dc:source>" + std::string(3000, 'y') + "</dc:source>");
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::size_t app1_left;  // the main packet and the chunks kept
        // Character counts include the newline exiftool adds, so 3001 is the 3000 characters of
        // the note plus one.
        std::size_t note_left;  // characters of the extension's text that exiftool still joins to the main packet
    } cases[] = {
        // Blanked in place, its GUID (the MD5 of the extension) written anew in the chunks and the main packet.
        {"location in the extension", extension_chunks(guid, located, 3), 4, 3001},
        // Chunks that do not fit together cannot be blanked one by one: the extension alone goes.
        {"location in a chunk that does not fit its length", extension_chunks(guid, located, 2, 100), 1, 0},
        {"extension without a location", extension_chunks(guid, plain, 2), 3, 0},
    };
    for (const auto& c : cases) {
        JpegSpec s;
        s.extra = {{JPEG_APP0 + 1, app1(kXmpHeader, main_packet)}};
        for (const Bytes& chunk : c.chunks) s.extra.emplace_back(JPEG_APP0 + 1, chunk);
        Bytes file = make_jpeg(s);
        // Only the first case is cut into three chunks, and only its whole extension is checked as
        // readable with a latitude beforehand.
        if (c.chunks.size() == 3) {
            const std::string before = exiftool_location(file, "ext-before");
            EXPECT_NE(before.find("GPSLatitude                     : 22.5"), std::string::npos) << before;
        }
        Bytes out = strip_xmp_gps_in_jpeg(file);
        EXPECT_EQ(exiftool_location(out, "ext-after"), "") << c.name;
        auto layout = jpeg::parse(out);
        ASSERT_TRUE(layout);
        std::size_t app1_left = 0;
        // Counts APP1 segments left: 4 means the main packet and all three chunks remain, 1 means
        // the extension's chunks were dropped, 3 means the two plain chunks are kept.
        for (const auto& seg : layout->segments) app1_left += seg.marker == jpeg::kApp1;
        EXPECT_EQ(app1_left, c.app1_left) << c.name;
        EXPECT_EQ(exiftool_tag(out, "ext-note", "xmp-drone-dji:Note").size(), c.note_left) << c.name;
        EXPECT_EQ(exiftool_tag(out, "ext-format", "xmp-dc:format"), "image/jpeg\n") << c.name;
        // The case without a location must stay unchanged and still yield its 3000-character
        // dc:source plus a newline.
        if (c.app1_left == 3) {
            EXPECT_EQ(out, file) << c.name;
            EXPECT_EQ(exiftool_tag(out, "ext-kept", "xmp-dc:source").size(), 3001u) << c.name;
        }
    }
}

TEST(JpegContainer, StrayBytesBetweenSegmentsAsDecodersTakeThem) {
    JpegSpec s;
    s.exif = gps_exif();
    s.extra = {{JPEG_COM, Bytes{'h', 'i'}}};
    const Bytes clean = make_jpeg(s);
    // After SOI and the JFIF APP0 segment come the EXIF, the comment and the tables.
    const std::size_t app0_end = 4 + ((clean[4] << 8) | clean[5]);
    auto with = [&](std::size_t at, Bytes junk) {
        Bytes b = clean;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"two stray bytes", with(app0_end, {0x12, 0x34})},
        {"fill bytes before a marker", with(app0_end, {0xFF, 0xFF, 0xFF})},
        {"0xFF 0x00 and a stray byte", with(app0_end, {0xFF, 0x00, 0x7F})},
    };
    for (const auto& c : cases) {
        const std::string path = temp_path("stray-in.jpg");
        write_file(path, c.file);
        // djpeg must still decode each file to PPM, shown by a "P6" header, despite the stray
        // bytes.
        EXPECT_EQ(run("djpeg -pnm '" + path + "' 2>/dev/null | head -c 2"), "P6") << c.name;  // with a warning
        std::remove(path.c_str());
        auto layout = jpeg::parse(c.file);
        ASSERT_TRUE(layout) << c.name;
        // Parsing skips the stray bytes, so writing the layout back reproduces the file without
        // them.
        EXPECT_EQ(jpeg::write(*layout), clean) << c.name;  // written out without them
        EXPECT_EQ(extract_jpeg_exif(c.file), s.exif) << c.name;

        const std::string before = exiftool_location(c.file, "stray-before");
        Bytes out = strip_gps_in_jpeg(c.file);
        const std::string after = exiftool_location(out, "stray-after");
        EXPECT_NE(out, c.file) << c.name;
        EXPECT_EQ(after, "") << c.name << " before: " << before;
        EXPECT_FALSE(jpeg_location_left(out)) << c.name;
        // remove_location_in_jpeg must agree byte for byte with strip_gps_in_jpeg on these files.
        auto removed = remove_location_in_jpeg(c.file);
        ASSERT_TRUE(removed) << c.name << removed.error();
        EXPECT_EQ(*removed, out) << c.name;
    }
    // Stray bytes and no marker after them: not a JPEG the editor can take.
    EXPECT_FALSE(jpeg::parse(Bytes{0xFF, 0xD8, 0x12, 0x34}));
}

TEST(RemoveLocationInJpeg, SaysWhyWhenTheLocationStays) {
    Bytes second_exif{'E', 'x', 'i', 'f', 0, 0};
    Bytes gps = gps_exif();
    second_exif.insert(second_exif.end(), gps.begin(), gps.end());
    JpegSpec two;
    // The first EXIF holds no GPS. The location sits in a second EXIF APP1 built from "Exif\0\0"
    // and gps_exif().
    two.exif = build_exif({});
    two.extra = {{JPEG_APP0 + 1, second_exif}};
    Bytes segment_past_end = make_jpeg({});
    // An APP1 right after SOI whose stated length, 0xFFF0, runs far past the end of the file.
    segment_past_end.insert(segment_past_end.begin() + 2, {0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f', 0, 0});
    struct Case {
        const char* name;
        Bytes file;
        std::string why;
    } cases[] = {
        {"a segment running past the end", segment_past_end, "its JPEG segments cannot be read"},
        {"not a JPEG", Bytes{'n', 'o', 'p', 'e'}, "its JPEG segments cannot be read"},
    };
    for (const auto& c : cases) {
        auto r = remove_location_in_jpeg(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.why) << c.name;
    }
    JpegSpec plain;
    plain.exif = gps_exif();
    auto ok = remove_location_in_jpeg(make_jpeg(plain));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(exiftool_location(*ok, "removed"), "");
    // A second EXIF segment is cleaned where it lies.
    auto second = remove_location_in_jpeg(make_jpeg(two));
    ASSERT_TRUE(second) << second.error();
    // The second EXIF is cleaned without changing the file size.
    EXPECT_EQ(second->size(), make_jpeg(two).size());
    EXPECT_EQ(exiftool_location(*second, "second-removed"), "");
}

TEST(StripXmpGpsInJpeg, ManyThreadsEachWithNamespacesOfTheirOwn) {
    // The XMP toolkit registers every namespace it meets in one shared table; threads of the pool parse
    // at once, each packet with prefixes no other has used.
    constexpr int kThreads = 8, kRounds = 12;
    // One counter per thread, each written only by its own thread, so no locking is needed until
    // join.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int r = 0; r < kRounds; ++r) {
                // A prefix unique to each thread and round, so every packet brings a namespace
                // never registered before.
                const std::string prefix = "ns" + std::to_string(t) + "x" + std::to_string(r);
                const std::string xmlns = "xmlns:" + prefix + "='http://example.com/" + prefix + "/'";
                // Alternates located and plain packets across threads and rounds.
                const bool located = (t + r) % 2 == 0;
                const std::string attr = prefix + (located ? ":Latitude='22.5'" : ":Label='x'");
                JpegSpec s;
                s.extra = {{JPEG_APP0 + 1, app1(kXmpHeader, packet(xmlns, attr))}};
                Bytes file = make_jpeg(s);
                // A file must change exactly when its packet has a location.
                if ((strip_xmp_gps_in_jpeg(file) != file) != located) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << t;
}

TEST(RemoveLocationInJpeg, ImagesTheMpfIndexListsLoseTheirsToo) {
    JpegSpec gps_preview;
    gps_preview.exif = gps_exif();
    JpegSpec xmp_preview;
    const std::string located = packet(kDji, "drone-dji:GpsLatitude='22.5' drone-dji:GpsLongitude='113.9'");
    xmp_preview.extra = {{JPEG_APP0 + 1, app1(kXmpHeader, located)}};
    JpegSpec primary;
    primary.exif = gps_exif();
    primary.width = 32;

    // EXIF GPS of the listed image is blanked in place: the index still finds the image, nothing else moves.
    const Bytes file = with_mpf_image(primary, make_jpeg(gps_preview));
    ASSERT_NE(exiftool_embedded_location(file, "before"), "") << "the fixture's preview carries a location";
    auto removed = remove_location_in_jpeg(file);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(exiftool_embedded_location(*removed, "after"), "");
    EXPECT_EQ(removed->size(), file.size());
    EXPECT_NE(exiftool_tag(*removed, "mpf", "MPImageType").find("Large Thumbnail"), std::string::npos);
    // For EXIF-only previews, strip_gps_in_jpeg alone gives the same bytes as the full removal.
    EXPECT_EQ(strip_gps_in_jpeg(file), *removed);

    // XMP of a listed image becomes an empty packet padded to its length: again nothing moves.
    const Bytes xmp_file = with_mpf_image(JpegSpec{}, make_jpeg(xmp_preview));
    ASSERT_NE(exiftool_embedded_location(xmp_file, "xmp"), "");
    // The primary has no location, so the reason given points at the listed image's XMP.
    EXPECT_EQ(jpeg_location_left(xmp_file), "the data after its image keeps XMP with a location");
    auto blanked = remove_location_in_jpeg(xmp_file);
    ASSERT_TRUE(blanked) << blanked.error();
    EXPECT_EQ(blanked->size(), xmp_file.size());
    EXPECT_EQ(exiftool_embedded_location(*blanked, "xmp-after"), "");
    EXPECT_NE(exiftool_tag(*blanked, "mpf-xmp", "MPImageType").find("Large Thumbnail"), std::string::npos);
}

TEST(RemoveLocationInJpeg, MpfIndexesThatPointNowhereAreLeftAlone) {
    // Offsets past the end, into the primary image, or at bytes that are no JPEG: nothing to read there.
    Bytes file = with_mpf_image(JpegSpec{}, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
    EXPECT_EQ(jpeg_location_left(file), std::nullopt);
    EXPECT_EQ(strip_gps_in_jpeg(file), file);
    const std::string mpf("MPF\0", 4);
    const std::size_t base = std::string(file.begin(), file.end()).find(mpf) + 4;
    for (std::uint32_t offset : {0xFFFFFFF0u, 2u, static_cast<std::uint32_t>(file.size())}) {
        Bytes f = file;
        // Offset field of the second MP entry: base plus 50 to the entry list, 16 to skip entry 1
        // and 8 more for attribute and size.
        const std::size_t at = base + 8 + 2 + 3 * 12 + 4 + 16 + 8;
        // Tries an offset past the end, one inside the primary image, and one exactly at the end
        // of the file.
        for (int k = 0; k < 4; ++k) f[at + k] = static_cast<std::uint8_t>(offset >> (8 * (3 - k)));
        EXPECT_EQ(jpeg_location_left(f), std::nullopt) << offset;
        EXPECT_EQ(strip_gps_in_jpeg(f), f) << offset;
    }
}

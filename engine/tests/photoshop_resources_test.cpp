// Location data inside Photoshop image resources: only the resources that hold one change, only where
// the location lies.
#include "../src/photoshop_resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "exif_fixtures.hpp"
#include "quillory/engine/exif.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One entry of a resource list; the name defaults to empty, which resources() writes as a single
// zero length byte followed by one pad byte.
struct Resource {
    std::uint16_t id;
    Bytes data;
    std::string name = "";
};

// "8BIM", id, name (Pascal string padded to even), size, data padded to even.
Bytes resources(const std::vector<Resource>& list, bool app13_id = false) {
    // The prefix is 14 bytes ending in a NUL, and it is built with an explicit length so that the
    // NUL is kept rather than ending the string.
    Bytes out = app13_id ? text_bytes(std::string("Photoshop 3.0\0", 14)) : Bytes{};
    for (const auto& r : list) {
        Bytes b = {'8',
                   'B',
                   'I',
                   'M',
                   static_cast<std::uint8_t>(r.id >> 8),
                   static_cast<std::uint8_t>(r.id),
                   static_cast<std::uint8_t>(r.name.size())};
        b.insert(b.end(), r.name.begin(), r.name.end());
        // The length byte and the name together must be an even count: an empty name (1 byte) gets
        // a pad byte, "res" (1 + 3 = 4) gets none, and "ab" (1 + 2 = 3) gets one.
        if ((1 + r.name.size()) % 2) b.push_back(0);
        // The size is written big-endian over four bytes and counts the data without its pad, so 7
        // bytes of data write 00 00 00 07 and one pad byte follows the data.
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(r.data.size() >> (8 * k)));
        b.insert(b.end(), r.data.begin(), r.data.end());
        if (r.data.size() % 2) b.push_back(0);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

const Bytes kIptcCity = {0x1C, 0x02, 0x5A, 0x00, 0x07, 'K', 'o', 'w', 'l', 'o', 'o', 'n'};

// The attributes go into one self-closing rdf:Description, so any location lives only in attribute
// text.
std::string xmp(const std::string& attributes) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' "
           "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' " +
           attributes + "/></rdf:RDF></x:xmpmeta>";
}

Bytes gps_exif() {
    ExifSpec s;
    s.ifd0 = {short1(true, 274, 1)};
    s.gps = std::vector<Field>{ascii(1, "N"), rationals(true, 2, {22, 30, 0})};
    return build_exif(s);
}

// EXIF whose IFD0 holds Photoshop resources whose EXIF holds Photoshop resources..., `depth` times over,
// the innermost with a GPS directory.
Bytes nested_exif(int depth) {
    // Each pass wraps the previous EXIF as the data of one resource in a new EXIF's IFD0 entry; a
    // depth of 0 returns the plain GPS EXIF.
    Bytes inner = gps_exif();
    for (int i = 0; i < depth; ++i) {
        Bytes ps = resources({{0x0422, inner}});
        ExifSpec s;
        // The entry's count is the resource list's byte size, and the list itself is its value.
        s.ifd0 = {{kTagPhotoshop, 7, static_cast<std::uint32_t>(ps.size()), ps}};
        inner = build_exif(s);
    }
    return inner;
}

Bytes joined(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The search compares the bytes as strings, so a miss returns std::string::npos, which the checks
// below test against.
std::size_t find(const Bytes& hay, const Bytes& needle) {
    return std::string(hay.begin(), hay.end()).find(std::string(needle.begin(), needle.end()));
}

}  // namespace

TEST(PhotoshopResources, OnlyTheLocationInsideAResourceChanges) {
    const Bytes located_xmp = text_bytes(xmp("photoshop:City='Kowloon' exif:GPSLatitude='22,30.0N'"));
    const Bytes plain_xmp = text_bytes(xmp("photoshop:City='Kowloon'"));
    Bytes bad_signature = resources({{0x03ED, Bytes(6, 1)}});
    // Overwriting the first four bytes spoils the first resource's signature; the list placed
    // after it must still be found.
    std::ranges::copy(std::string_view("XXXX"), bad_signature.begin());
    Bytes cut = resources({{0x0404, kIptcCity}, {0x0424, located_xmp}});
    // Cutting 20 bytes leaves the XMP resource's stated size running past the end, yet the case
    // still expects its location to be found.
    cut.erase(cut.end() - 20, cut.end());  // the XMP resource runs past the end
    struct Case {
        const char* name;
        Bytes in;
        bool located;
        std::vector<Bytes> kept;  // bytes still found after
    } cases[] = {
        {"IPTC City and XMP with a location, after the APP13 id",
         resources({{0x0404, kIptcCity}, {0x0424, located_xmp}}, true),
         true,
         {kIptcCity, text_bytes("photoshop:City='Kowloon'")}},
        {"EXIF with GPS next to IPTC",
         resources({{0x0404, kIptcCity}, {0x0422, gps_exif()}}),
         true,
         {kIptcCity}},
        {"named resources of odd lengths",
         resources({{0x03ED, Bytes(7, 1), "res"}, {0x0424, located_xmp, "xmp"}, {0x0404, kIptcCity, "ab"}}),
         true,
         {kIptcCity}},
        {"XMP without a location", resources({{0x0404, kIptcCity}, {0x0424, plain_xmp}}), false, {}},
        {"GPS words in another resource", resources({{0x0404, text_bytes("GPSLatitude 22.5")}}), false, {}},
        {"a list that runs past the end, searched for XMP", cut, true, {kIptcCity}},
        {"a list behind bytes that are no resource", joined(text_bytes("Adobe_Photoshop2.5:"), resources({{0x0404, kIptcCity}, {0x0422, gps_exif()}})),
         true,
         {kIptcCity}},
        {"EXIF after a resource with a bad signature",
         joined(bad_signature, resources({{0x0422, gps_exif()}, {0x0404, kIptcCity}})),
         true,
         {kIptcCity}},
        {"XMP in bytes after the list", joined(resources({{0x0404, kIptcCity}}), located_xmp), true, {kIptcCity, text_bytes("photoshop:City='Kowloon'")}},
        {"EXIF in resources in EXIF, four deep", nested_exif(4), true, {}},
        {"nested deeper than any file", nested_exif(12), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The EXIF cases go through the EXIF step, as an IFD0 Photoshop entry does.
        const bool exif = c.in.size() > 1 && c.in[0] == 'I';
        EXPECT_EQ(exif ? exif_has_location(c.in) : photoshop::has_location(c.in), c.located);
        Bytes out = c.in;
        EXPECT_EQ(exif ? strip_gps_in_exif(out) : photoshop::remove_location(out), c.located);
        // The length must stay the same, so removal has to overwrite the location bytes in place
        // rather than cut them out.
        EXPECT_EQ(out.size(), c.in.size());
        EXPECT_FALSE(exif ? exif_has_location(out) : photoshop::has_location(out));
        if (!c.located) {
            // When nothing is located, the bytes must come back untouched.
            EXPECT_EQ(out, c.in);
        }
        // Each kept sample must survive, which shows that only the location was overwritten and
        // the City in the IPTC or XMP was not.
        for (const Bytes& k : c.kept) EXPECT_NE(find(out, k), std::string::npos);
    }
}

TEST(PhotoshopResources, AnIfd0EntryKeepsItsIptcCityAsExiftoolReadsIt) {
    const Bytes ps = resources({{0x0404, kIptcCity}, {0x0422, gps_exif()}});
    ExifSpec spec;
    spec.ifd0 = {short1(true, 274, 1), {kTagPhotoshop, 7, static_cast<std::uint32_t>(ps.size()), ps}};
    const Bytes in = build_exif(spec);  // laid out as a TIFF file is
    Bytes out = in;
    ASSERT_TRUE(strip_gps_in_exif(out));
    auto read = [](const Bytes& b, const std::string& name) {
        const std::string path = temp_path("photoshop-" + name + ".tif");
        write_file(path, b);
        // The command prints only the GPS tags and the IPTC City, with numbers unformatted and
        // warnings silenced, so any change between runs is a change in those tags.
        std::string r = run("exiftool -q -q -a -G1 -s -n '-gps*' -IPTC:City '" + path + "'");
        std::remove(path.c_str());
        return r;
    };
    // exiftool does not read EXIF inside an IFD0 entry's resources (it does inside APP13), so the GPS is
    // checked by the walk; the City is what exiftool must still read.
    EXPECT_TRUE(exif_has_location(in));
    EXPECT_FALSE(exif_has_location(out));
    // This check rules out an empty read: otherwise the equality below would pass with nothing
    // read at all.
    EXPECT_NE(read(in, "before").find("Kowloon"), std::string::npos);
    EXPECT_EQ(read(out, "after"), read(in, "before-again"));
}

// Location properties taken out of XMP packets, one by one, the rest of the packet kept as it was.
#include "../src/xmp_location.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif_fixtures.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

// Every prefix the cases use is declared once here on rdf:RDF, so the outputs can be judged by a
// namespace-aware XML reader. trk is an arbitrary namespace, and the cases written under it still
// expect their location properties to go.
const std::string kNs =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
    "xmlns:exifEX='http://cipa.jp/exif/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
    "xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/' "
    "xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/' "
    "xmlns:dwc='http://rs.tdwg.org/dwc/index.htm' "
    "xmlns:GCamera='http://ns.google.com/photos/1.0/camera/' xmlns:trk='http://example.com/track/1.0/'";

// Puts the given attribute text and element text in one rdf:Description, inside the xpacket,
// xmpmeta and RDF layers. 40 spaces of padding follow before the closing processing instruction.
std::string packet(const std::string& attributes, const std::string& elements) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " +
           kNs + "><rdf:Description rdf:about='' " + attributes + ">" + elements +
           "</rdf:Description></rdf:RDF></x:xmpmeta>\n" + std::string(40, ' ') + "<?xpacket end='w'?>";
}

// Which texts are well-formed XML documents to a reader of its own (Python's, in one run), which knows
// nothing of XMP.
std::vector<bool> well_formed(const std::vector<std::string>& texts) {
    // Each path is wrapped in single quotes and joined into one argument list, so a single python3
    // run judges every text.
    std::string paths;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The index keeps the names distinct, and the cleanup loop below rebuilds the same names
        // from it.
        const std::string path = temp_path("xmp-well-formed-" + std::to_string(i) + ".xml");
        write_file(path, Bytes(texts[i].begin(), texts[i].end()));
        paths += " '" + path + "'";
    }
    // The script prints 1 or 0 per file, in argument order. Any exception from the parser, an
    // unreadable file included, prints 0. Standard error is merged into the captured output.
    const std::string out =
        run("python3 -c 'import sys, xml.dom.minidom\nfor p in sys.argv[1:]:\n try: "
            "xml.dom.minidom.parse(p); print(1)\n except "
            "Exception: print(0)'" +
            paths + " 2>&1");
    // Only the characters 0 and 1 count as verdicts, so line breaks are skipped. The caller checks
    // the verdict count against the number of texts, so a run that printed nothing fails there
    // instead of passing.
    std::vector<bool> ok;
    for (char c : out)
        if (c == '0' || c == '1') ok.push_back(c == '1');
    // Removal errors are ignored; the files matter only during the run above.
    for (std::size_t i = 0; i < texts.size(); ++i)
        std::remove(temp_path("xmp-well-formed-" + std::to_string(i) + ".xml").c_str());
    return ok;
}

// Cut before its closing tags.
std::string cut(const std::string& packet) { return packet.substr(0, packet.find("</rdf:Description>")); }

// A property with no location in it, which every case using it expects to find again byte for
// byte.
const std::string kKeywords =
    "<dc:subject><rdf:Bag><rdf:li>sunset</rdf:li><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject>";

}  // namespace

// Each case gives an input, fragments that must survive, fragments that must vanish, and which of
// four shapes the output takes. After the loop, all changed outputs are checked for
// well-formedness in one python3 run.
TEST(XmpWithoutLocation, EachLocationPropertyGoesAndTheRestStays) {
    // InPlace means the same length, with every changed byte now a space. Rewritten means the same
    // length but written anew. Emptied means the whole text is replaced by empty_packet of the
    // input's size. Unchanged means the input is returned as given.
    enum class Way { InPlace, Rewritten, Emptied, Unchanged };
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> kept;  // as written in the input, still in the output
        std::vector<std::string> gone;  // no longer in the output
        Way way;
    } cases[] = {
        {"element form",
         packet("", kKeywords + "<exif:GPSLatitude>22,30.0N</exif:GPSLatitude><xmp:Rating>4</xmp:Rating>"),
         {kKeywords, "<xmp:Rating>4</xmp:Rating>"},
         {"GPSLatitude", "22,30.0N"},
         Way::InPlace},
        {"attribute form",
         packet("xmp:Rating='5' exif:GPSLongitude='113,54.0E' exif:GPSAltitude=\"87/1\" "
                "photoshop:City='Kowloon'",
                kKeywords),
         {"xmp:Rating='5'", "photoshop:City='Kowloon'", kKeywords},
         {"GPSLongitude", "113,54.0E", "GPSAltitude", "87/1"},
         Way::InPlace},
        {"nested struct keeps its place names",
         packet(
             "",
             "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li "
             "rdf:parseType='Resource'><Iptc4xmpExt:City>Kowloon"
             "</Iptc4xmpExt:City><Iptc4xmpExt:GPSLatitude>22.5</Iptc4xmpExt:GPSLatitude></rdf:li></rdf:Bag>"
             "</Iptc4xmpExt:LocationCreated><Iptc4xmpCore:Location>Harbour front</Iptc4xmpCore:Location>"),
         {"<Iptc4xmpExt:City>Kowloon</Iptc4xmpExt:City>",
          "<Iptc4xmpCore:Location>Harbour front</Iptc4xmpCore:Location>", "<Iptc4xmpExt:LocationCreated>"},
         {"GPSLatitude", "22.5"},
         Way::InPlace},
        {"struct of locations alone goes whole",
         packet("xmp:Rating='3'",
                "<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li><rdf:Description Iptc4xmpExt:GPSLatitude='1'"
                " Iptc4xmpExt:GPSLongitude='2'/></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>"),
         {"xmp:Rating='3'"},
         {"LocationShown", "rdf:li"},
         Way::InPlace},
        {"struct written as attributes of its property",
         packet("", "<Iptc4xmpExt:LocationShown Iptc4xmpExt:GPSLatitude='1' Iptc4xmpExt:City='Paris'/>"),
         {"<Iptc4xmpExt:LocationShown ", "Iptc4xmpExt:City='Paris'/>"},
         {"GPSLatitude"},
         Way::InPlace},
        {"rdf:Seq of location values",
         packet("",
                "<trk:GPSTrack><rdf:Seq><rdf:li>22.50,113.90</rdf:li><rdf:li>22.51,113.91</rdf:li></"
                "rdf:Seq></trk:GPSTrack>" +
                    kKeywords),
         {kKeywords},
         {"GPSTrack", "22.50"},
         Way::InPlace},
        {"rdf:Seq whose items hold locations alone",
         packet("",
                "<trk:Points><rdf:Seq><rdf:li trk:Latitude='1' trk:Longitude='2'/><rdf:li "
                "rdf:parseType='Resource'>"
                "<trk:Latitude>3</trk:Latitude></rdf:li></rdf:Seq></trk:Points><trk:Name>walk</trk:Name>"),
         {"<trk:Name>walk</trk:Name>"},
         {"trk:Points", "Latitude"},
         Way::InPlace},
        {"CDATA inside and outside a location",
         packet("",
                "<exif:GPSAreaInformation><![CDATA[quay "
                "<3>]]></exif:GPSAreaInformation><dc:description><rdf:Alt>"
                "<rdf:li xml:lang='x-default'><![CDATA[no GPS <here>]]></rdf:li></rdf:Alt></dc:description>"),
         {"<![CDATA[no GPS <here>]]>"},
         {"GPSAreaInformation", "quay"},
         Way::InPlace},
        {"Darwin Core coordinates, its place names kept",
         packet("dwc:verbatimCoordinates='22 30 N 113 54 E'",
                "<dwc:footprintWKT>POINT(113.9 22.5)</dwc:footprintWKT>"
                "<dwc:Location rdf:parseType='Resource'><dwc:decimalLatitude>22.5</dwc:decimalLatitude>"
                "<dwc:locality>Victoria "
                "Harbour</dwc:locality><dwc:minimumElevationInMeters>3</dwc:minimumElevationInMeters>"
                "</dwc:Location>"),
         {"<dwc:locality>Victoria Harbour</dwc:locality>", "<dwc:Location rdf:parseType='Resource'>"},
         {"verbatimCoordinates", "footprintWKT", "POINT", "decimalLatitude", "ElevationInMeters"},
         Way::InPlace},
        {"exposure latitudes and motion-photo offsets are no location",
         packet("exifEX:ISOSpeedLatitudeyyy='400' exifEX:ISOSpeedLatitudezzz='800' GCamera:MicroVideo='1' "
                "GCamera:MicroVideoVersion='1' GCamera:MicroVideoOffset='4321' exif:GPSLatitude='1'",
                ""),
         {"exifEX:ISOSpeedLatitudeyyy='400'", "exifEX:ISOSpeedLatitudezzz='800'",
          "GCamera:MicroVideoOffset='4321'"},
         {"GPSLatitude"},
         Way::InPlace},
        {"properties written twice, which the XMP toolkit refuses",
         packet("exif:GPSLatitude='1'",
                "<exif:GPSLatitude>1</exif:GPSLatitude><dc:format>a</dc:format><dc:format>a</dc:format>"),
         {"<dc:format>a</dc:format><dc:format>a</dc:format>"},
         {"GPSLatitude"},
         Way::InPlace},
        {"another prefix for the RDF namespace",
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><r:RDF "
         "xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><r:Description "
         "xmlns:p='http://example.com/p/'><p:Place "
         "r:parseType='Resource'><p:Latitude>1</p:Latitude></p:Place><p:Name>x"
         "</p:Name></r:Description></r:RDF></x:xmpmeta>",
         {"<p:Name>x</p:Name>"},
         {"p:Place", "Latitude"},
         Way::InPlace},
        {"location in an XML literal",
         packet("", "<trk:Raw rdf:parseType='Literal'><trk:GPSFix>3</trk:GPSFix></trk:Raw>" + kKeywords),
         {kKeywords},
         {"trk:Raw", "GPSFix"},
         Way::InPlace},
        {"UTF-16 text: written again",
         [] {
             // The packet becomes big-endian UTF-16: each ASCII byte gets a zero byte before it,
             // so the input is twice the UTF-8 length. For example, "<" (0x3C) becomes 00 3C.
             std::string utf8 = packet("dc:format='image/jpeg' exif:GPSLatitude='22,30.0N'", kKeywords),
                         utf16;
             for (char c : utf8) utf16 += std::string{'\0', c};
             return utf16;
         }(),
         {"image/jpeg", "harbour"},
         {"GPS"},
         Way::Rewritten},
        {"location outside the RDF",
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " + kNs +
             "><rdf:Description rdf:about='' dc:format='image/jpeg'/>"
             "</rdf:RDF><exif:GPSLatitude>1</exif:GPSLatitude></x:xmpmeta>" +
             std::string(200, ' '),
         {"dc:format='image/jpeg'"},
         {"GPS"},
         Way::InPlace},
        {"malformed packet with a location",
         cut(packet("exif:GPSLatitude='1'", kKeywords)),
         {},
         {"GPSLatitude"},
         Way::Emptied},
        {"malformed packet without one",
         cut(packet("dc:format='image/jpeg'", kKeywords)),
         {},
         {},
         Way::Unchanged},
        {"no location", packet("xmp:Rating='5'", kKeywords), {}, {}, Way::Unchanged},
    };
    // Holds the outputs of every case except the Unchanged ones, to be checked together after the
    // loop; names runs parallel to it for the failure messages.
    std::vector<std::string> checked;  // outputs that must be well-formed
    std::vector<const char*> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = xmp::without_location(c.in);
        if (c.way != Way::Unchanged) {
            checked.push_back(out);
            names.push_back(c.name);
        }
        // Holds for all cases, so for the Unchanged ones it also confirms that the input carried
        // no location to leave behind.
        EXPECT_FALSE(xmp::inspect(out).location);
        // Fragments are searched as plain substrings. The gone lists use short pieces such as a
        // local name or a value, so neither may remain anywhere in the output.
        for (const std::string& k : c.kept) EXPECT_NE(out.find(k), std::string::npos) << k << "\n" << out;
        for (const std::string& g : c.gone) EXPECT_EQ(out.find(g), std::string::npos) << g << "\n" << out;
        switch (c.way) {
            case Way::InPlace:
                // ASSERT ends the whole test on a length mismatch, so the loop below never indexes
                // past a shorter output. Inside the loop, any byte that differs must have become a
                // space.
                ASSERT_EQ(out.size(), c.in.size());
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (out[i] != c.in[i]) {
                        ASSERT_EQ(out[i], ' ') << "at " << i;
                    }
                }
                break;
            case Way::Rewritten:
                // The output keeps the doubled length, yet the kept fragments are found as
                // single-byte text, so the packet was written out again rather than blanked. It
                // must also differ from the empty packet of that size, which would pass the other
                // checks too.
                EXPECT_EQ(out.size(), c.in.size());
                EXPECT_NE(out, xmp::empty_packet(c.in.size(), false));
                break;
            case Way::Emptied:
                // A packet that can't be parsed but mentions a location is replaced whole; here
                // empty_packet is called with its default second argument.
                EXPECT_EQ(out, xmp::empty_packet(c.in.size()));
                break;
            case Way::Unchanged:
                // Without a location, even a malformed packet comes back byte for byte.
                EXPECT_EQ(out, c.in);
                break;
        }
        Bytes bytes(c.in.begin(), c.in.end());
        // The byte-buffer variant reports a change exactly for the cases that are not Unchanged.
        // It must leave the buffer equal to the string variant's output when that output kept the
        // input's length, and otherwise equal to the empty packet of the input's size.
        EXPECT_EQ(xmp::remove_location_in_place(bytes), c.way != Way::Unchanged);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                  out.size() == c.in.size() ? out : xmp::empty_packet(c.in.size()));
    }
    // One python3 run judges all outputs; the size assertion guards the indexing into names and
    // checked below.
    const std::vector<bool> ok = well_formed(checked);
    ASSERT_EQ(ok.size(), checked.size());
    for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << names[i] << "\n" << checked[i];
}

// The attribute exif:GPSLatitude='1' is 20 bytes, and they become 20 spaces. With the single space
// kept on each side, that leaves a run of 22 between the namespace declaration and exif:Make, and
// the string keeps its length.
TEST(XmpWithoutLocation, AnAttributeBecomesSpacesExactly) {
    const std::string in =
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='1' exif:Make='x'/></rdf:RDF>";
    const std::string want =
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:exif='http://ns.adobe.com/exif/1.0/'                      exif:Make='x'/></rdf:RDF>";
    EXPECT_EQ(xmp::without_location(in), want);
}

TEST(XmpWithoutLocation, HostilePacketsAreRefusedNotWalked) {
    // Far deeper, or with far more elements, than any packet: judged by their text, never built whole.
    std::string deep = "<x:xmpmeta>";
    // 20000 nested a:b elements surround the location and are closed again below, so the text
    // stays balanced while its depth is far beyond any real packet.
    for (int i = 0; i < 20000; ++i) deep += "<a:b>";
    deep += "<exif:GPSLatitude>1</exif:GPSLatitude>";
    for (int i = 0; i < 20000; ++i) deep += "</a:b>";
    deep += "</x:xmpmeta>";
    std::string wide = "<x:xmpmeta>";
    // 250000 empty elements of 6 bytes each make 1.5 MB of siblings.
    for (int i = 0; i < 250000; ++i) wide += "<a:b/>";
    // Copied from wide before the closing tag is appended on the next line; in the other order,
    // the location would come after the root element had closed.
    std::string wide_located = wide + "<exif:GPSLatitude>1</exif:GPSLatitude></x:xmpmeta>";
    wide += "</x:xmpmeta>";
    struct Case {
        const char* name;
        // A reference, so the multi-megabyte strings are not copied into the table; they are
        // declared above the loop and outlive it.
        const std::string& packet;
        bool location;
    } cases[] = {
        {"deep", deep, true}, {"wide, with a location", wide_located, true}, {"wide, without", wide, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These packets have no RDF and use undeclared prefixes, yet the location is still
        // reported. Where one is found, the result is empty_packet of the input's size; the wide
        // packet without one comes back unchanged.
        EXPECT_EQ(xmp::inspect(c.packet).location, c.location);
        EXPECT_EQ(xmp::without_location(c.packet),
                  c.location ? xmp::empty_packet(c.packet.size(), false) : c.packet);
    }
}

// Location removal from what a JPEG holds besides its first image's EXIF and XMP segments, as exiftool
// reads it: the later images of a multi-picture file, images and data after the image, Photoshop XMP,
// and XMP inside the EXIF block.
#include "quillory/engine/exif.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/jpeg_segments.hpp"
#include "exif_fixtures.hpp"
#include "multi_picture_fixture.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Concatenates the parts in the order given.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The attributes go on the one rdf:Description, which already declares the exif and dc prefixes,
// so callers pass attribute text only.
std::string xmp_packet(const std::string& attributes) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
           "xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' " +
           attributes + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}
// The location is given both as latitude and as longitude attributes; kPlainXmp below holds none.
const std::string kGpsXmp = xmp_packet("exif:GPSLatitude='22,30.0N' exif:GPSLongitude='113,54.0E'");
const std::string kPlainXmp = xmp_packet("dc:format='image/jpeg'");

// The identifier is 28 characters plus its NUL; the count of 29 keeps that NUL, which a C-string
// constructor would drop.
Bytes xmp_app1(const std::string& packet) { return text_bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet); }

// Callers may add IFD0 fields after the first short field. The EXIF directory carries the date
// string that the removal test later reads back, and the GPS directory has reference letters and
// rationals for both coordinates.
Bytes gps_exif(std::vector<Field> ifd0 = {}) {
    ExifSpec s;
    s.ifd0 = std::move(ifd0);
    s.ifd0.insert(s.ifd0.begin(), short1(true, 274, 1));
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    s.gps = std::vector<Field>{ascii(1, "N"), rationals(true, 2, {22, 30, 0}), ascii(3, "E"), rationals(true, 4, {113, 54, 0})};
    return build_exif(s);
}

// Same IFD0 and EXIF directory as gps_exif without the GPS directory, so the date check after
// removal holds for either block.
Bytes plain_exif() {
    ExifSpec s;
    s.ifd0 = {short1(true, 274, 1)};
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    return build_exif(s);
}

// Photoshop resources: "8BIM", id, empty name, size, data padded to even.
Bytes photoshop_app13(const std::vector<std::pair<std::uint16_t, Bytes>>& resources) {
    // The 14 bytes are the 13-character identifier and its NUL.
    Bytes out = text_bytes(std::string("Photoshop 3.0\0", 14));
    for (const auto& [id, data] : resources) {
        Bytes r = {'8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0};
        // The data size goes in as four bytes, most significant first.
        for (int k = 3; k >= 0; --k) r.push_back(static_cast<std::uint8_t>(data.size() >> (8 * k)));
        r.insert(r.end(), data.begin(), data.end());
        // The size field keeps the unpadded length; 5 bytes of data are written as size 5 followed
        // by 6 bytes.
        if (data.size() % 2) r.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}
// The test reads this dataset back as IPTC Caption-Abstract "hello", which shows removal leaves
// IPTC beside the XMP.
const Bytes kIptcCaption = {0x1C, 0x02, 0x78, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};

// IFD0 with an XMP packet (tag 700), or Photoshop resources holding it (tag 34377), which readers take as
// the photo's XMP.
Bytes exif_with_xmp(const std::string& packet, bool in_photoshop_resources = false) {
    Bytes value = text_bytes(packet);
    if (in_photoshop_resources) {
        value = photoshop_app13({{0x0424, value}});
        // photoshop_app13 always starts with its 14-byte identifier, and the EXIF tag holds the
        // resource list alone.
        value.erase(value.begin(), value.begin() + 14);  // without the APP13 identifier
    }
    ExifSpec s;
    // The field has type 1 and a count equal to its byte length.
    s.ifd0 = {short1(true, 274, 1),
              {in_photoshop_resources ? kTagPhotoshop : kTagXmpPacket, 1, static_cast<std::uint32_t>(value.size()), value}};
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    return build_exif(s);
}

// A short video as phones append to a motion photo: file type, then a movie header and user data with
// a QuickTime location atom ("+22.5000+113.9000/").
Bytes video_with_location() {
    // Big-endian, as every box size is written.
    auto be32 = [](std::size_t v) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * (3 - k))) & 0xFF);
        return b;
    };
    // The size counts the eight-byte header as well as the payload.
    auto box = [&](const std::string& type, const std::string& payload) { return be32(8 + payload.size()) + type + payload; };
    const std::string place = "+22.5000+113.9000/";
    const std::string xyz = std::string{'\0', static_cast<char>(place.size()), '\x15', '\xC7'} + place;  // length, language
    std::string mvhd(100, '\0');
    mvhd.replace(12, 4, be32(1000));        // time scale
    mvhd.replace(20, 4, be32(0x10000));     // rate
    mvhd[24] = 1;                           // volume
    mvhd.replace(36, 4, be32(0x10000));     // matrix
    mvhd.replace(52, 4, be32(0x10000));
    mvhd.replace(68, 4, be32(0x40000000));
    mvhd.replace(96, 4, be32(2));           // next track id
    return text_bytes(box("ftyp", std::string("isom\0\0\x02\0isommp41", 16)) +
                      box("moov", box("mvhd", mvhd) + box("udta", box("\xA9xyz", xyz))));
}

// A nullopt exif makes an image with no EXIF segment. Each extra pair is a marker and its payload,
// and seed shifts every pixel by seed * 31 so same-sized images still decode differently.
struct Image {
    std::optional<Bytes> exif;
    std::vector<std::pair<int, Bytes>> extra;  // further segments after the EXIF
    int seed = 0;                              // of the pixels
    Image() = default;
    Image(std::optional<Bytes> e, std::vector<std::pair<int, Bytes>> x = {}, int s = 0)
        : exif(std::move(e)), extra(std::move(x)), seed(s) {}
};

// Images are 12 rows tall. Later images in the tests use width 24, which sets them apart from a
// 16-wide first image.
Bytes image(const Image& i, int width = 16) {
    JpegSpec s;
    s.width = width;
    s.height = 12;
    s.exif = i.exif;
    s.extra = i.extra;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(s.width * s.height * 3));
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(i.seed) * 31);
    return make_jpeg(s, &pixels);
}

// A multi-picture file: the index after the first image's segments, or before its last one.
Bytes multi_picture(const Image& first, const std::vector<Bytes>& later, bool index_first = false) {
    const Bytes file = image(first);
    // For the first image with EXIF and one XMP segment this is 3. The index then goes after
    // segment 3, or after segment 2, between EXIF and XMP, when index_first is set.
    const int segments = 1 + (first.exif ? 1 : 0) + static_cast<int>(first.extra.size());  // JFIF APP0 first
    return multi_picture_fixture::join(file, multi_picture_fixture::after_segments(file, segments - (index_first ? 1 : 0)), later);
}

// Output is empty only when no tag matches the GPS, latitude, longitude or altitude patterns.
// Because stderr is merged in, an error message also makes it non-empty.
std::string exiftool_location(const Bytes& file, const std::string& name) {
    const std::string path = temp_path("embedded-" + name);
    write_file(path, file);
    std::string out = run("exiftool -q -q -a -G3:1 -ee -scanForXMP -s -n '-gps*' '-*latitude*' '-*longitude*' '-*altitude*' '" +
                          path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

std::string exiftool_tags(const Bytes& file, const std::string& name, const std::string& args) {
    const std::string path = temp_path("embedded-tags-" + name);
    write_file(path, file);
    std::string out = run("exiftool -q -q " + args + " '" + path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

// Decodes to PNM with stderr merged in, so a decode warning also shows as a difference between two
// files.
std::string decoded(const Bytes& file, const std::string& name) {
    const std::string path = temp_path("embedded-djpeg-" + name);
    write_file(path, file);
    std::string out = run("djpeg -pnm '" + path + "' 2>&1");
    std::remove(path.c_str());
    return out;
}

// The first image's length, as the segment walk finds its end.
std::size_t first_image_length(const Bytes& file) {
    // Gives 0 when the segments cannot be parsed or no end of image data is found.
    auto layout = jpeg::parse(file);
    if (!layout) return 0;
    auto n = jpeg::image_data_length(layout->image_data);
    // The offset where image data starts plus its measured length gives the byte just past the
    // first image's end.
    return n ? static_cast<std::size_t>(layout->image_data.data() - file.data()) + *n : 0;
}

Bytes tail_from(const Bytes& file, std::size_t at) { return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end()); }

}  // namespace

TEST(JpegImageData, EndsAtTheEoiOfTheImage) {
    const Bytes plain = image({});
    auto layout = jpeg::parse(plain);
    ASSERT_TRUE(layout);
    const std::size_t head = static_cast<std::size_t>(layout->image_data.data() - plain.data());
    // The fixture file ends at its image's end, so the image data runs to the file's last byte.
    EXPECT_EQ(jpeg::image_data_length(layout->image_data), plain.size() - head);
    // A stray end marker and a byte follow the image. The length must still be the image's own,
    // not one reaching the later marker.
    Bytes appended = joined({plain, Bytes{0xFF, 0xD9, 'x'}});
    EXPECT_EQ(first_image_length(appended), plain.size());
    Bytes cut(plain.begin(), plain.end() - 2);
    EXPECT_EQ(first_image_length(cut), 0u);  // no EOI
    // Progressive: segments between the scans, and restart markers inside them.
    const std::string path = temp_path("embedded-progressive.jpg");
    write_file(path, plain);
    // The jpegtran output is captured through run() and turned to bytes. Its scans have segments
    // between them and restart markers inside them, both of which the walk must step over.
    Bytes progressive = text_bytes(run("jpegtran -progressive -restart 1 '" + path + "'"));
    std::remove(path.c_str());
    ASSERT_GT(progressive.size(), 100u);
    // The plain image joined after it must not be taken as part of the progressive one.
    EXPECT_EQ(first_image_length(joined({progressive, plain})), progressive.size());
}

// Each case: a file whose location exiftool reads (in the file, or in the data after the first image cut
// out as a file of its own), then the removal. The first image decodes as before, the data after it keeps
// its length, the later images still decode, and exiftool reads no location anywhere.
TEST(RemoveLocationInJpeg, LocationInEmbeddedImagesAndDataAfterTheImage) {
    // Width 24 and their own seeds keep these later images distinct from the first and from each
    // other.
    const Bytes gps_image = image({gps_exif(), {}, 2}, 24);
    const Bytes xmp_image = image({plain_exif(), {{JPEG_APP0 + 1, xmp_app1(kGpsXmp)}}, 3}, 24);
    const Bytes photoshop_image = image({{}, {{JPEG_APP0 + 13, photoshop_app13({{0x0424, text_bytes(kGpsXmp)}})}}, 4}, 24);
    // The six-byte header and then an EXIF block with GPS, placed after 64 zero bytes, so only a
    // scan of the tail meets it.
    Bytes exif_after = text_bytes(std::string("Exif\0\0", 6));
    const Bytes gps = gps_exif();
    exif_after.insert(exif_after.end(), gps.begin(), gps.end());
    struct Case {
        const char* name;
        Bytes file;
        bool later_images;  // exiftool lists MP images
    } cases[] = {
        {"GPS in the EXIF of MP image 2", multi_picture({plain_exif()}, {gps_image}), true},
        {"XMP GPS in MP image 2", multi_picture({plain_exif()}, {xmp_image}), true},
        {"Photoshop XMP GPS in MP image 3", multi_picture({plain_exif()}, {image({plain_exif()}, 24), photoshop_image}), true},
        // Dropping the first image's XMP shortens it: the index moves with it.
        {"XMP GPS in the first image and EXIF GPS in MP image 2",
         multi_picture({plain_exif(), {{JPEG_APP0 + 1, xmp_app1(kGpsXmp)}}}, {gps_image}), true},
        {"XMP GPS in the first image after its index, and EXIF GPS in MP image 2",
         multi_picture({plain_exif(), {{JPEG_APP0 + 1, xmp_app1(kGpsXmp)}}}, {gps_image}, true), true},
        {"EXIF GPS in the first image and in MP image 2", multi_picture({gps_exif()}, {gps_image}), true},
        {"image appended without an index", joined({image({plain_exif()}), xmp_image, gps_image}), false},
        {"XMP packet after the image", joined({image({plain_exif()}), text_bytes(kGpsXmp)}), false},
        {"video with a location after the image", joined({image({plain_exif()}), video_with_location()}), false},
        {"EXIF block after the image", joined({image({plain_exif()}), Bytes(64, 0), exif_after}), false},
        {"Photoshop XMP in the first image",
         image({plain_exif(), {{JPEG_APP0 + 13, photoshop_app13({{0x0404, kIptcCaption}, {0x0424, text_bytes(kGpsXmp)}})}}}),
         false},
        {"XMP in the EXIF block", image({exif_with_xmp(kGpsXmp)}), false},
        {"Photoshop XMP in the EXIF block", image({exif_with_xmp(kGpsXmp, true)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t first = first_image_length(c.file);
        ASSERT_GT(first, 0u);
        // exiftool reads the tail as a file of its own, which is how a location after the first
        // image is shown to be present.
        const Bytes after_image = tail_from(c.file, first);
        std::string before = exiftool_location(c.file, "before.jpg");
        if (!after_image.empty()) before += exiftool_location(after_image, "before-tail.dat");
        // At least one of the two readings must show a latitude, so each case starts with a
        // location exiftool really sees.
        EXPECT_NE(before.find("GPSLatitude"), std::string::npos) << before;
        EXPECT_TRUE(jpeg_location_left(c.file));

        auto out = remove_location_in_jpeg(c.file);
        ASSERT_TRUE(out) << out.error();
        const std::size_t out_first = first_image_length(*out);
        EXPECT_EQ(out->size() - out_first, after_image.size());  // blanked in place
        std::string after = exiftool_location(*out, "after.jpg");
        if (!after_image.empty()) after += exiftool_location(tail_from(*out, out_first), "after-tail.dat");
        EXPECT_EQ(after, "");
        EXPECT_FALSE(jpeg_location_left(*out));
        // The removal must not touch the first image's pixels.
        EXPECT_EQ(decoded(*out, "out.jpg"), decoded(c.file, "in.jpg"));
        // The date surviving shows the EXIF block was edited rather than dropped.
        EXPECT_EQ(exiftool_tags(*out, "date", "-s3 -DateTimeOriginal"), "2021:07:04 09:15:00\n");
        // No warnings means exiftool finds the rewritten segments and index well formed.
        EXPECT_EQ(exiftool_tags(*out, "warn", "-a -ee -s3 -Warning"), "");
        if (c.later_images) {
            // The first image can shrink when its XMP is dropped. The index's length for image 1
            // must match the new first image, which proves it was rewritten.
            EXPECT_EQ(exiftool_tags(*out, "mp1", "-s3 -MPImage1:MPImageLength"), std::to_string(out_first) + "\n");
            // Each MP image exiftool finds from the moved index is the same picture as before.
            for (const char* tag : {"MPImage2", "MPImage3"}) {
                const std::string take = std::string("-b -") + tag;
                // Each image is taken out by exiftool's -b through the index, before and after. A
                // missing one gives equal empty strings.
                const std::string was = exiftool_tags(c.file, "mp-before", take), now = exiftool_tags(*out, "mp-after", take);
                EXPECT_EQ(now.size(), was.size()) << tag;
                if (!was.empty()) {
                    EXPECT_EQ(decoded(text_bytes(now), "mp-now.jpg"), decoded(text_bytes(was), "mp-was.jpg")) << tag;
                }
            }
        }
        if (std::string(c.name) == "image appended without an index") {
            // exiftool reads only the first image of a cut-out tail; the last one on its own.
            EXPECT_NE(exiftool_location(tail_from(c.file, c.file.size() - gps_image.size()), "last-before.jpg"), "");
            // After removal, the last image read alone gives no location even though it was never
            // indexed.
            EXPECT_EQ(exiftool_location(tail_from(*out, out->size() - gps_image.size()), "last-after.jpg"), "");
        }
        if (std::string(c.name) == "Photoshop XMP in the first image") {
            // Only the XMP resource changes; the IPTC resource next to it still reads back.
            EXPECT_EQ(exiftool_tags(*out, "iptc", "-s3 -IPTC:Caption-Abstract"), "hello\n");
        }
    }
}

// Files with no location anywhere come back byte for byte.
TEST(RemoveLocationInJpeg, EmbeddedDataWithoutALocationStaysAsItIs) {
    Bytes noise(3000);
    // Bytes from an arithmetic pattern with no structure the scanners know, so nothing in them may
    // be changed.
    for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<std::uint8_t>((k * 2654435761u) >> 13);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"MP images without a location",
         multi_picture({plain_exif(), {{JPEG_APP0 + 1, xmp_app1(kPlainXmp)}}},
                       {image({plain_exif(), {{JPEG_APP0 + 1, xmp_app1(kPlainXmp)}}}, 24)})},
        {"appended image and other data", joined({image({plain_exif()}), image({plain_exif()}), noise})},
        {"Photoshop IPTC and XMP without a location",
         image({{}, {{JPEG_APP0 + 13, photoshop_app13({{0x0404, kIptcCaption}, {0x0424, text_bytes(kPlainXmp)}})}}})},
        {"XMP in the EXIF block without a location", image({exif_with_xmp(kPlainXmp)})},
        {"Photoshop XMP in the EXIF block without a location", image({exif_with_xmp(kPlainXmp, true)})},
        {"no EOI", [] { Bytes b = image({plain_exif()}); b.resize(b.size() - 2); return b; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpeg_location_left(c.file));
        // Equality with the input means a byte-for-byte copy. This holds even for the "no EOI"
        // case, where no first image end can be found.
        EXPECT_EQ(strip_gps_in_jpeg(c.file), c.file);
        EXPECT_EQ(strip_xmp_gps_in_jpeg(c.file), c.file);
    }
}

// Bytes of no known structure after the image: damaged indexes and headers never read outside the file.
TEST(RemoveLocationInJpeg, DamagedDataAfterTheImageIsJudgedSafely) {
    // A multi-picture file whose second image has EXIF GPS, used as the base for the damaged
    // copies.
    Bytes file = multi_picture({plain_exif()}, {image({gps_exif()}, 24)});
    struct Case {
        const char* name;
        Bytes file;
        bool left;  // location still found before removal
    } cases[] = {
        {"later image cut short", Bytes(file.begin(), file.end() - 40), true},
        {"index pointing past the end",
         [&] {
             Bytes b = file;
             const std::string id("MPF\0II*\0", 8);
             // The offset lands just past the four bytes of the identifier's MPF part, where its
             // TIFF header begins.
             std::size_t h = std::string_view(reinterpret_cast<const char*>(b.data()), b.size()).find(id) + 4;
             // Four bytes at a fixed distance into the index are set to a value far past the end
             // of any test file.
             put32(b, h + 50 + 16 + 8, true, 0xFFFFFF00u);
             return b;
         }(),
         true},
        {"EXIF header at the very end", joined({image({}), text_bytes(std::string("Exif\0\0II", 8))}), false},
        {"XMP opening tag with no end", joined({image({}), text_bytes("<x:xmpmeta><exif:GPSLatitude>1")}), true},
        {"too many EXIF headers", [] {
             Bytes b = image({});
             // 300 EXIF headers after the image. The expected error shows a limit on how many the
             // tail scan will take, while jpeg_location_left still reports a location.
             for (int k = 0; k < 300; ++k) {
                 Bytes h = text_bytes(std::string("Exif\0\0MM\0*\0\0\0\x08", 14));
                 b.insert(b.end(), h.begin(), h.end());
             }
             return b;
         }(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(jpeg_location_left(c.file)), c.left);
        auto out = remove_location_in_jpeg(c.file);
        if (std::string(c.name) == "too many EXIF headers") {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), "the data after its image cannot be checked for a location");
        } else {
            ASSERT_TRUE(out) << out.error();
            // Removal blanks in place, so even damaged files keep their length.
            EXPECT_EQ(out->size(), c.file.size());
            EXPECT_EQ(exiftool_location(*out, "damaged.jpg"), "");
            if (c.left) {
                EXPECT_EQ(exiftool_location(tail_from(*out, first_image_length(*out)), "damaged-tail.dat"), "");
            }
        }
    }
}

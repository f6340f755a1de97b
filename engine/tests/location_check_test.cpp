// The check of a finished output for a location left: every output type the encoders and the PDF writer
// make, with a clean EXIF block and with one that keeps a GPS directory; files where the location sits in
// a part only the structure walk reaches; and damaged files, which are judged without reading outside.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "exif_fixtures.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/pdf.hpp"

namespace qe = quillory::engine;
using fixtures::Bytes;

namespace {

// Pixel bytes follow i * 7 cut to eight bits, so all 1152 channel values vary and no encoder gets
// a flat image. The optional EXIF block is moved in as the source photo's metadata, and
// std::nullopt means the source has none.
qe::DecodedPhoto photo_with(std::optional<Bytes> exif) {
    qe::DecodedPhoto p;
    p.width = 24;
    p.height = 16;
    p.pixels.resize(24 * 16 * 3);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7);
    p.exif = std::move(exif);
    return p;
}

// An IFD0 with one short field plus a GPS directory with two fields; the cases only need that
// directory to exist for a location to count as present.
Bytes gps_block() {
    fixtures::ExifSpec spec;
    spec.ifd0 = {fixtures::short1(true, 274, 1)};
    spec.gps = std::vector<fixtures::Field>{fixtures::ascii(1, "N"), fixtures::rationals(true, 2, {52, 31, 30})};
    return fixtures::build_exif(spec);
}

// Same IFD0 as gps_block without the GPS directory, so a clean and a located case differ in that
// directory alone.
Bytes clean_block() {
    fixtures::ExifSpec spec;
    spec.ifd0 = {fixtures::short1(true, 274, 1)};
    return fixtures::build_exif(spec);
}

// A failed encode is recorded as a failure and gives an empty buffer. The case loop then stops on
// that buffer with ASSERT_FALSE(empty) rather than judging it.
Bytes encoded(qe::OutputFormat format, const std::optional<Bytes>& exif) {
    auto out = qe::encode_image(photo_with(exif), format, 90, 1.0f);
    EXPECT_TRUE(out);
    return out ? out->bytes : Bytes{};
}

// A single page whose size is given as the test photo's 24 x 16.
Bytes one_page_pdf(const Bytes& jpeg) { return qe::build_pdf({qe::PdfPage{jpeg, 24, 16}}); }

// A location that exists only as an exif:GPSLatitude attribute, for planting outside any EXIF
// block.
const std::string kGpsXmp =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='52,31.5N'/>"
    "</rdf:RDF></x:xmpmeta>";

}  // namespace

// Each case states whether output_location_left should return a reason. On a mismatch the reason
// text, or nothing, is printed with the case name.
TEST(OutputLocationLeft, EveryOutputTypeWithAndWithoutTheSourcesLocation) {
    using F = qe::OutputFormat;
    struct Case {
        const char* what;
        Bytes file;
        bool left;  // a location is expected to be found
    } cases[] = {
        {"JPEG, clean EXIF", encoded(F::Jpeg, clean_block()), false},
        {"JPEG, EXIF with GPS", encoded(F::Jpeg, gps_block()), true},
        {"PNG, clean EXIF", encoded(F::Png, clean_block()), false},
        {"PNG, EXIF with GPS", encoded(F::Png, gps_block()), true},
        {"WebP, clean EXIF", encoded(F::Webp, clean_block()), false},
        {"WebP, EXIF with GPS", encoded(F::Webp, gps_block()), true},
        {"WebP without EXIF", encoded(F::Webp, std::nullopt), false},
        // These carry no EXIF, whatever the photo has.
        {"TIFF", encoded(F::Tiff, gps_block()), false},
        {"BMP", encoded(F::Bmp, gps_block()), false},
        {"GIF", encoded(F::Gif, gps_block()), false},
        {"TIFF whose first directory has a GPS directory", gps_block(), true},
        {"PDF of a clean page", one_page_pdf(encoded(F::Jpeg, clean_block())), false},
        {"PDF whose page keeps GPS", one_page_pdf(encoded(F::Jpeg, gps_block())), true},
        {"PDF of a clean page and one with GPS",
         qe::build_pdf({qe::PdfPage{encoded(F::Jpeg, clean_block()), 24, 16}, qe::PdfPage{encoded(F::Jpeg, gps_block()), 24, 16}}),
         true},
        {"not an image", Bytes{'h', 'e', 'l', 'l', 'o'}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty file here means encoded() failed. Stopping the case keeps that failure from
        // being judged as if it were an output.
        ASSERT_FALSE(c.file.empty());
        // Per the "not an image" case, bytes of no known type also get a reason, the same as a
        // found location.
        auto reason = qe::output_location_left(c.file);
        EXPECT_EQ(reason.has_value(), c.left) << reason.value_or("");
    }
    // cases[13] is the two-page PDF, counted from 0, so adding a case above it shifts this index.
    // The reason names the page from 1, which shows the clean first page was passed over and page
    // 2 reported.
    auto two = qe::output_location_left(cases[13].file);
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, "page image 2: its EXIF keeps a GPS directory");
}

// Places outside the EXIF the encoders write, where metadata tools put a location.
TEST(OutputLocationLeft, LocationsInTheOtherPartsOfEachType) {
    // Encoded without EXIF, so in each case below only the planted part can hold a location.
    const Bytes png = encoded(qe::OutputFormat::Png, std::nullopt);
    const Bytes bmp = encoded(qe::OutputFormat::Bmp, std::nullopt);
    const Bytes gif = encoded(qe::OutputFormat::Gif, std::nullopt);
    const Bytes webp = encoded(qe::OutputFormat::Webp, std::nullopt);
    // The chunk is a four-byte length, the type, the data and four zero bytes in the CRC's place.
    // It goes 12 bytes before the end, ahead of the closing IEND chunk, whose length, type and CRC
    // take those 12 bytes.
    auto png_chunk = [&](std::string type, const std::string& data) {
        Bytes out = png;
        Bytes chunk(4);
        fixtures::put32(chunk, 0, false, static_cast<std::uint32_t>(data.size()));
        chunk.insert(chunk.end(), type.begin(), type.end());
        chunk.insert(chunk.end(), data.begin(), data.end());
        chunk.insert(chunk.end(), 4, 0);
        out.insert(out.end() - 12, chunk.begin(), chunk.end());
        return out;
    };
    // The type is padded out to eight bytes, and bytes 4 to 7 get the data size written with the
    // flag used for RIFF's fields. Odd data gets one pad byte, as RIFF chunks are even. The file's
    // RIFF size at offset 4 is then rewritten as the new total minus 8; a file grown to 1000 bytes
    // gets 992.
    auto webp_chunk = [&](std::string type, const std::string& data) {
        Bytes out = webp;
        Bytes chunk(type.begin(), type.end());
        chunk.resize(8);
        fixtures::put32(chunk, 4, true, static_cast<std::uint32_t>(data.size()));
        chunk.insert(chunk.end(), data.begin(), data.end());
        if (data.size() % 2) chunk.push_back(0);
        out.insert(out.end(), chunk.begin(), chunk.end());
        fixtures::put32(out, 4, true, static_cast<std::uint32_t>(out.size() - 8));
        return out;
    };
    // The data goes after the image's own end, where only a scan past the structure finds it.
    auto appended = [](Bytes file, const std::string& data) {
        file.insert(file.end(), data.begin(), data.end());
        return file;
    };
    // The extension is the fixed header bytes and identifier, the packet, a 0x01, every byte value
    // from 0xFF down to 0x00, and a closing zero. It is inserted before the file's last byte, so
    // the encoded file's final byte stays last.
    auto gif_xmp = [&](const std::string& packet) {
        std::string ext = "\x21\xFF\x0BXMP DataXMP";
        ext += packet;
        ext += '\x01';
        for (int v = 0xFF; v >= 0; --v) ext += static_cast<char>(v);
        ext += '\0';
        Bytes out = gif;
        out.insert(out.end() - 1, ext.begin(), ext.end());
        return out;
    };
    // An iTXt keyword of 17 characters and five zero bytes makes 22. The explicit length is needed
    // because the literal holds NULs, which a plain C-string constructor would stop at.
    const std::string xmp_chunk = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kGpsXmp;
    const std::string plain_xmp = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    struct Case {
        const char* what;
        Bytes file;
        std::optional<std::string> reason;
    } cases[] = {
        {"PNG, XMP with a location", png_chunk("iTXt", xmp_chunk), "its XMP keeps a location"},
        {"PNG, XMP without one", png_chunk("iTXt", plain_xmp), std::nullopt},
        {"PNG, compressed text", png_chunk("zTXt", std::string("Raw profile type exif\0\0x", 24)),
         "its compressed text cannot be checked for a location"},
        {"PNG, data after IEND", appended(png, kGpsXmp), "the data after its image keeps XMP with a location"},
        {"WebP, XMP chunk", webp_chunk("XMP ", kGpsXmp), "its XMP keeps a location"},
        {"BMP, data after the pixels", appended(bmp, kGpsXmp), "the data after its image keeps XMP with a location"},
        {"GIF, XMP application extension", gif_xmp(kGpsXmp), "an extension block keeps XMP with a location"},
        {"GIF, XMP without a location", gif_xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"), std::nullopt},
    };
    // The whole optional is compared, so each reason must match word for word, and nullopt means
    // the file passes. The zTXt case expects a reason only because compressed text is not read,
    // not because its bytes hold a location.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qe::output_location_left(c.file), c.reason);
    }
}

// Every prefix of each type's file is judged (mostly as unreadable) without reading past its end, which
// the sanitizer build would see.
TEST(OutputLocationLeft, CutFilesAreJudgedSafely) {
    using F = qe::OutputFormat;
    // Kept in a name because the same JPEG also becomes the PDF's page.
    const Bytes jpeg = encoded(F::Jpeg, gps_block());
    for (const Bytes& file : {jpeg, encoded(F::Png, gps_block()), encoded(F::Webp, gps_block()), encoded(F::Tiff, std::nullopt),
                              encoded(F::Bmp, std::nullopt), encoded(F::Gif, std::nullopt), one_page_pdf(jpeg)}) {
        // Steps of 1 + n / 16 try every prefix up to 16 bytes, then grow about 6% a step. From 160
        // the next length is 170, so the number of calls grows with the logarithm of the file
        // size. The whole file itself is never tried, because n stays below size.
        for (std::size_t n = 0; n < file.size(); n += 1 + n / 16) {
            // Each prefix is a copy of exactly n bytes, so any read past its end leaves the
            // allocation, which the sanitizer build reports.
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            (void)qe::output_location_left(cut);
        }
    }
}

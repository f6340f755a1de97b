/*
 * Tests for build_pdf, which writes one page per JPEG, sized by the JPEG dimensions it is given.
 * One-page and empty documents are compared byte for byte. Page size and image placement are
 * checked across picture shapes, including ties in rounding to two decimals. Output must not
 * change under a locale with a decimal comma, and the xref offsets of a two-page document must be
 * right. Real JPEGs made with libjpeg-turbo must pass qpdf and render through pdftoppm with the
 * colour centred and white margins.
 */
#include "quillory/engine/pdf.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace qe = quillory::engine;
namespace fs = std::filesystem;

namespace {

std::string as_text(const qe::Bytes& b) { return std::string(b.begin(), b.end()); }

// Views a string's bytes as the span build_pdf takes, without copying; the string must outlive the
// span.
std::span<const std::uint8_t> span_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A solid-colour baseline JPEG made in the test.
qe::Bytes solid_jpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    // The handle is freed by tjDestroy when the test leaves scope, even after a failed
    // expectation.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // Pitch 0 lets turbojpeg take w * 3 for tightly packed RGB; it allocates buf itself, so the
    // bytes are copied out and buf is released with tjFree.
    EXPECT_EQ(tjCompress2(tj.get(), rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 90, 0), 0);
    qe::Bytes out(buf, buf + size);
    tjFree(buf);
    return out;
}

// Returns std::system's raw status, so only 0 counts as success.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

using fixtures::TempDir;
using fixtures::write_file;

}  // namespace

TEST(BuildPdf, OnePageDocumentIsExactToTheByte) {
    const std::string jpeg = "JPEG";
    // A landscape picture gets a 792x612 page with 24-point margins: 4000x3000 fills 744 points of
    // width, giving 558 points of height, and (612 - 558) / 2 = 27 centres it vertically.
    const std::string expected = std::string("%PDF-1.4\n%\xB5\xB5\xB5\xB5\n") +
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 792.00 612.00] /Resources << /XObject << /Im0 5 0 R "
        ">> >> /Contents 4 0 R >>\nendobj\n"
        "4 0 obj\n<< /Length 45 >>\nstream\nq\n744.00 0 0 558.00 24.00 27.00 cm\n/Im0 Do\nQ\nendstream\nendobj\n"
        "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 4000 /Height 3000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /DCTDecode /Length 4 >>\nstream\nJPEG\nendstream\nendobj\n"
        "xref\n0 6\n"
        "0000000000 65535 f \n"
        "0000000015 00000 n \n"
        "0000000064 00000 n \n"
        "0000000123 00000 n \n"
        "0000000259 00000 n \n"
        "0000000353 00000 n \n"
        "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n524\n%%EOF\n";
    // build_pdf takes the given size at face value and embeds the bytes unchanged, so four bytes
    // are enough for an exact comparison.
    EXPECT_EQ(as_text(qe::build_pdf({{span_of(jpeg), 4000, 3000}})), expected);
}

TEST(BuildPdf, EmptyListIsAWellFormedDocumentWithoutPages) {
    // Without pages only the catalog and the page tree exist, so the xref has three entries and
    // the trailer /Size is 3.
    const std::string expected = std::string("%PDF-1.4\n%\xB5\xB5\xB5\xB5\n") +
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [ ] /Count 0 >>\nendobj\n"
        "xref\n0 3\n"
        "0000000000 65535 f \n"
        "0000000015 00000 n \n"
        "0000000064 00000 n \n"
        "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n117\n%%EOF\n";
    EXPECT_EQ(as_text(qe::build_pdf({})), expected);
}

TEST(BuildPdf, PageGeometryFollowsOrientationAndRoundsTiesToEven) {
    struct Case {
        std::uint32_t w, h;
        const char* media_box;
        const char* content;
    };
    // 5x7 is fitted to the 744-point height: 744 * 5 / 7 = 531.43 and (612 - 531.43) / 2 = 40.29.
    // 1x64: 744 / 64 = 11.625, and (612 - 11.625) / 2 = 300.1875 becomes 300.19.
    const Case cases[] = {
        {4000, 3000, "792.00 612.00", "q\n744.00 0 0 558.00 24.00 27.00 cm\n"},
        {3000, 4000, "612.00 792.00", "q\n558.00 0 0 744.00 27.00 24.00 cm\n"},
        {1000, 1000, "612.00 792.00", "q\n564.00 0 0 564.00 24.00 114.00 cm\n"},  // square is portrait
        {100, 50, "792.00 612.00", "q\n744.00 0 0 372.00 24.00 120.00 cm\n"},     // enlarged
        {5, 7, "612.00 792.00", "q\n531.43 0 0 744.00 40.29 24.00 cm\n"},
        // Exact binary ties: 11.625 -> 11.62 and 294.375 -> 294.38.
        {1, 64, "612.00 792.00", "q\n11.62 0 0 744.00 300.19 24.00 cm\n"},
        {1, 32, "612.00 792.00", "q\n23.25 0 0 744.00 294.38 24.00 cm\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string doc = as_text(qe::build_pdf({{span_of("x"), c.w, c.h}}));
        EXPECT_NE(doc.find(std::string("/MediaBox [0 0 ") + c.media_box + "]"), std::string::npos);
        const std::string content = std::string(c.content) + "/Im0 Do\nQ\n";
        EXPECT_NE(doc.find("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                           "endstream\n"),
                  std::string::npos);
        EXPECT_NE(doc.find("/Width " + std::to_string(c.w) + " /Height " + std::to_string(c.h) + " "),
                  std::string::npos);
    }
}

// The application runs under the user's locale (GTK sets it at start), and many locales write a decimal
// comma. A locale of that kind is compiled in the test, so none needs to be installed.
TEST(BuildPdf, NumbersKeepTheDecimalPointUnderACommaLocale) {
    TempDir dir;
    {
        std::ofstream src(dir.path / "comma.def");
        // Defines only LC_NUMERIC, with a comma as the decimal point.
        src << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    }
    // The status is ignored; a missing locale shows up below as a skip.
    run("localedef -c -i '" + (dir.path / "comma.def").string() + "' '" + (dir.path / "comma").string() +
        "' >/dev/null 2>&1");  // -c: the other categories are missing on purpose
    ::setenv("LOCPATH", dir.path.c_str(), 1);
    // Its destructor runs on every way out of the test, including the skip, so LC_NUMERIC and
    // LOCPATH are put back for later tests.
    struct Restore {
        ~Restore() {
            std::setlocale(LC_NUMERIC, "C");
            ::unsetenv("LOCPATH");
        }
    } restore;
    if (!std::setlocale(LC_NUMERIC, "comma")) GTEST_SKIP() << "localedef could not build a test locale";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    // Proves the locale really changes printf output, so the dots checked below show build_pdf is
    // not affected by it.
    ASSERT_STREQ(probe, "1,50");

    const std::string doc = as_text(qe::build_pdf({{span_of("x"), 5, 7}}));
    EXPECT_NE(doc.find("/MediaBox [0 0 612.00 792.00]"), std::string::npos);
    // Same 5x7 geometry as in the ordinal test.
    EXPECT_NE(doc.find("<< /Length 45 >>\nstream\nq\n531.43 0 0 744.00 40.29 24.00 cm\n"), std::string::npos);
}

TEST(BuildPdf, TwoPagesNumberObjectsPerPageAndXrefPointsAtEachObject) {
    const std::string a = "first-jpeg", b = "second\njpeg\n";
    // Each page takes three objects (page, contents, image), so the first page gets 3 to 5 and the
    // second 6 to 8; image names count the pages from 0.
    const std::string doc = as_text(qe::build_pdf({{span_of(a), 40, 30}, {span_of(b), 30, 40}}));

    EXPECT_NE(doc.find("/Kids [ 3 0 R 6 0 R ] /Count 2 >>"), std::string::npos);
    EXPECT_NE(doc.find("/XObject << /Im0 5 0 R >> >> /Contents 4 0 R"), std::string::npos);
    EXPECT_NE(doc.find("/XObject << /Im1 8 0 R >> >> /Contents 7 0 R"), std::string::npos);
    // The length counts the image's own newlines (12 bytes), and one more newline precedes
    // endstream.
    EXPECT_NE(doc.find("/Length 12 >>\nstream\nsecond\njpeg\n\nendstream"), std::string::npos);
    EXPECT_EQ(doc.find('\r'), std::string::npos);

    const auto startxref = doc.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // The number after startxref is the byte offset of the xref keyword.
    const std::size_t xref = std::stoul(doc.substr(startxref + 10));
    ASSERT_EQ(doc.compare(xref, 9, "xref\n0 9\n"), 0);
    EXPECT_EQ(doc.compare(xref + 9, 20, "0000000000 65535 f \n"), 0);
    for (int obj = 1; obj <= 8; ++obj) {
        // Each xref entry is exactly 20 bytes: a 10-digit offset and then the generation and type;
        // entry obj must point at "obj 0 obj".
        const std::string entry = doc.substr(xref + 9 + 20 * obj, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n");
        const std::size_t off = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(doc.compare(off, std::to_string(obj).size() + 7, std::to_string(obj) + " 0 obj\n"), 0)
            << "object " << obj;
    }
    // Nine entries (the free entry and objects 1 to 8) precede the trailer.
    EXPECT_EQ(doc.compare(xref + 9 + 20 * 9, 8, "trailer\n"), 0);
    EXPECT_TRUE(doc.ends_with("<< /Size 9 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"));
}

TEST(BuildPdf, RealJpegsPassQpdfAndRenderCentredWithWhiteMargins) {
    TempDir dir;
    const qe::Bytes red = solid_jpeg(64, 48, 220, 20, 20);
    const qe::Bytes blue = solid_jpeg(30, 90, 20, 20, 220);
    const fs::path pdf = dir.path / "out.pdf";
    write_file(pdf, qe::build_pdf({{red, 64, 48}, {blue, 30, 90}}));
    const fs::path empty = dir.path / "empty.pdf";
    write_file(empty, qe::build_pdf({}));

    EXPECT_EQ(run("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(run("qpdf --check '" + empty.string() + "' >/dev/null 2>&1"), 0);
    // At 12 dpi the 792x612-point landscape page renders as 132x102 pixels, and files are named
    // page-1.ppm, page-2.ppm.
    ASSERT_EQ(run("pdftoppm -r 12 '" + pdf.string() + "' '" + (dir.path / "page").string() + "'"), 0);

    struct Expect {
        const char* file;
        int width, height;
        std::array<int, 3> centre;
    };
    // 12 dpi: 792 x 612 points -> 132 x 102 pixels.
    const Expect pages[] = {{"page-1.ppm", 132, 102, {220, 20, 20}}, {"page-2.ppm", 102, 132, {20, 20, 220}}};
    for (const Expect& e : pages) {
        SCOPED_TRACE(e.file);
        std::ifstream f(dir.path / e.file, std::ios::binary);
        ASSERT_TRUE(f);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        // Reads the P6 header; f.get() takes the single whitespace byte between maxval and the
        // pixel data.
        f >> magic >> w >> h >> maxval;
        f.get();
        ASSERT_EQ(magic, "P6");
        ASSERT_EQ(w, e.width);
        ASSERT_EQ(h, e.height);
        std::string px((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(px.size(), static_cast<std::size_t>(w) * h * 3);
        auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(px[(y * w + x) * 3 + c]); };
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(at(w / 2, h / 2, c), e.centre[c], 12);
            // The 24-point margin is 4.8 pixels at 12 dpi, so pixel (1, 1) is always paper.
            EXPECT_EQ(at(1, 1, c), 255);  // the margin stays white
        }
    }
}

// The combined PDF, written byte for byte from fixed templates: one DCT image XObject per page.
#include "quillory/engine/pdf.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillory::engine {
namespace {

// Appends the text's bytes as they are, with no terminator.
void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Two decimals of the float's exact value, ties to even. to_chars, since printf follows the process
// locale (GTK sets it from the environment) and would write a decimal comma in many of them.
std::string two_decimals(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 2);
    if (r.ec != std::errc{}) return "0.00";  // not reached: a float has at most 39 digits before the point
    return std::string(buf, r.ptr);
}

// The smaller of two, a NaN giving way to the other operand.
float min_ignoring_nan(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? a : b;
}

struct PageGeometry {
    float page_w, page_h, draw_w, draw_h, x, y;
};

// Letter-sized page in points, turned to landscape when the image is wider than tall, with the
// image scaled to fit a 24-point margin on every side and centred. Example 4000x3000: page
// 792x612, scale min(744/4000, 564/3000) = 0.186, drawn 744x558 at x=24, y=27.
PageGeometry layout(std::uint32_t width, std::uint32_t height) {
    const bool landscape = height < width;
    const float pw = landscape ? 792.0f : 612.0f;
    const float ph = landscape ? 612.0f : 792.0f;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float s = min_ignoring_nan((pw - 48.0f) / w, (ph - 48.0f) / h);
    const float dw = w * s;
    const float dh = s * h;
    return {pw, ph, dw, dh, (pw - dw) * 0.5f, (ph - dh) * 0.5f};
}

std::string num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

Bytes build_pdf(const std::vector<PdfPage>& pages) {
    const std::uint64_t n = pages.size();
    std::size_t reserve = 512;
    for (const auto& p : pages) reserve += p.jpeg.size() + 600;
    Bytes out;
    out.reserve(reserve);

    // Byte offset of each object, pushed in object-number order, since the cross-reference table
    // lists entries by number.
    std::vector<std::size_t> offsets;
    offsets.reserve(3 * pages.size() + 2);

    // The second line's bytes above 127 mark the file as binary for readers that check.
    put(out, "%PDF-1.4\n%\xB5\xB5\xB5\xB5\n");

    offsets.push_back(out.size());
    put(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

    std::string kids;
    // Objects are numbered 1 catalog, 2 page tree, then three per page i: page 3i+3, content 3i+4,
    // image 3i+5.
    for (std::uint64_t i = 0; i < n; ++i) kids += num(3 * i + 3) + " 0 R ";
    offsets.push_back(out.size());
    put(out, "2 0 obj\n<< /Type /Pages /Kids [ " + kids + "] /Count " + num(n) + " >>\nendobj\n");

    for (std::uint64_t i = 0; i < n; ++i) {
        const PdfPage& page = pages[i];
        const PageGeometry g = layout(page.width, page.height);
        const std::string page_obj = num(3 * i + 3);
        const std::string content_obj = num(3 * i + 4);
        const std::string image_obj = num(3 * i + 5);
        // Resource name such as /Im0, used both in the page's resources and by the content
        // stream's Do.
        const std::string name = "/Im" + num(i);

        offsets.push_back(out.size());
        put(out, page_obj + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + two_decimals(g.page_w) + " " +
                     two_decimals(g.page_h) + "] /Resources << /XObject << " + name + " " + image_obj +
                     " 0 R >> >> /Contents " + content_obj + " 0 R >>\nendobj\n");

        // The cm matrix maps the image's unit square to the drawn size at the centring offset; q
        // and Q confine that change to this stream.
        const std::string content = "q\n" + two_decimals(g.draw_w) + " 0 0 " + two_decimals(g.draw_h) + " " +
                                    two_decimals(g.x) + " " + two_decimals(g.y) + " cm\n" + name + " Do\nQ\n";
        offsets.push_back(out.size());
        put(out, content_obj + " 0 obj\n<< /Length " + num(content.size()) + " >>\nstream\n" + content +
                     "endstream\nendobj\n");

        offsets.push_back(out.size());
        // The JPEG goes in untouched under DCTDecode, so /Length is its exact size, and width and
        // height come from the page record.
        put(out, image_obj + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " + num(page.width) + " /Height " +
                     num(page.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                     num(page.jpeg.size()) + " >>\nstream\n");
        out.insert(out.end(), page.jpeg.begin(), page.jpeg.end());
        put(out, "\nendstream\nendobj\n");
    }

    const std::size_t xref_at = out.size();
    // Entry count is object 0 plus the 3n+2 written objects; each entry line is exactly 20 bytes,
    // as the %010zu pattern gives.
    const std::string entries = num(3 * n + 3);
    put(out, "xref\n0 " + entries + "\n0000000000 65535 f \n");
    char entry[32];
    for (std::size_t off : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        put(out, entry);
    }
    // startxref gives the byte offset of the xref keyword, recorded before it was written.
    put(out, "trailer\n<< /Size " + entries + " /Root 1 0 R >>\nstartxref\n" + num(xref_at) + "\n%%EOF\n");
    return out;
}

}  // namespace quillory::engine

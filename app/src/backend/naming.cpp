/*
 * Turns user-given names into file names, picks output names that are not yet taken, and chooses
 * extensions. Refused characters become '-', Unicode white space is trimmed, and trailing dots go.
 * A taken name gets a " (n)" number. A combined PDF takes its name from the first stem without the
 * trailing number. White-space trimming decodes UTF-8 itself, forwards and backwards, and keeps
 * malformed bytes.
 */
#include "backend/naming.hpp"

#include <sys/stat.h>

#include <array>
#include <cstddef>

namespace quillory::backend {

namespace {

// Bytes 0x80 and above are never refused, so UTF-8 sequences pass through whole.
bool is_refused_char(unsigned char c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return c < 0x20;
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the code point starting at `i`; a malformed sequence reads as its first byte alone,
// which is never white space beyond ASCII, so it is kept.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
    // continuation byte or 0xF8 and above gives 0.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // ASCII returns itself. An unknown lead, or a sequence cut off by the end, returns U+FFFD with
    // length 1, so callers step one byte.
    if (len <= 1 || i + len > s.size()) return {len == 1 ? char32_t{b0} : char32_t{0xFFFD}, 1};
    // 0x7F >> len keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(b)) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = decode_at(s, begin);
        if (!is_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(s[start]))) --start;
        auto [cp, len] = decode_at(s, start);
        // The sequence must end exactly at `end`. A stray continuation byte decodes shorter, which
        // stops the trim and keeps it.
        if (start + len != end || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string_view drop_trailing(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string sanitize_file_name(const std::string& name) {
    std::string replaced = name;
    for (char& c : replaced)
        if (is_refused_char(static_cast<unsigned char>(c))) c = '-';
    // Dots are dropped after trimming, so white space before them stays. For example, "a ." gives
    // "a ".
    std::string_view stem = drop_trailing(trim_white_space(replaced), ".");
    // A name that trims to nothing, such as "..." or "   ", becomes "photo".
    if (stem.empty()) return "photo";
    return std::string(stem);
}

std::string numbered_output_name(std::string_view stem, std::uint64_t n, std::string_view ext) {
    std::string out(stem);
    // The first candidate has no number. For example, n = 1 gives "stem.jpg" and n = 2 gives "stem
    // (2).jpg".
    if (n >= 2) {
        out += " (";
        out += std::to_string(n);
        out += ')';
    }
    out += '.';
    out += ext;
    return out;
}

std::string unique_output_name(const std::filesystem::path& dir, const std::string& stem, const std::string& ext) {
    for (std::uint64_t n = 1;; ++n) {
        std::string name = numbered_output_name(stem, n, ext);
        struct stat st {};
        // The first name for which lstat fails is returned. lstat counts a symlink itself,
        // dangling or not, as taken.
        if (::lstat((dir / name).c_str(), &st) != 0) return name;
    }
}

std::optional<std::string> pdf_base_name(std::optional<std::string_view> first_stem) {
    if (!first_stem) return std::nullopt;
    // For example, "Trip_123" goes to "Trip_" and then "Trip". An all-digit stem such as "123"
    // empties to nullopt, and default_pdf_name then gives "Photos".
    std::string_view s = drop_trailing(*first_stem, "0123456789");
    s = trim_white_space(s);
    s = drop_trailing(s, "_-");
    s = trim_white_space(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::string default_pdf_name(const std::optional<std::string>& base) { return base ? *base : "Photos"; }

std::string_view extension_of_format(std::uint8_t format_code) {
    static constexpr std::array<std::string_view, 6> kExtensions{"jpg", "webp", "png", "tiff", "bmp", "gif"};
    // Codes 0 to 5 map in list order; any other code falls back to "jpg".
    return format_code < kExtensions.size() ? kExtensions[format_code] : kExtensions[0];
}

}  // namespace quillory::backend

/*
 * Encodes bytes as standard base64, either alone or after the JPEG data URL prefix. Both public
 * functions share one appender that grows the string once and then writes each character through a
 * pointer.
 */
#include "backend/base64.hpp"

#include <string_view>

namespace quillory::backend {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(std::string& out, std::span<const std::uint8_t> in) {
    const std::size_t start = out.size();
    // Four characters for each started group of three bytes. For example, 5 bytes give (5 + 2) / 3
    // * 4 = 8 characters.
    out.resize(start + (in.size() + 2) / 3 * 4);
    char* o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = in.size() - i;
    if (rest == 0) return;
    // One or two bytes are left over. Missing bytes read as zero, and '=' fills the places they
    // would take. One byte gives two characters and "==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

std::string jpeg_data_url(std::span<const std::uint8_t> jpeg) {
    constexpr std::string_view prefix = "data:image/jpeg;base64,";
    std::string out;
    out.reserve(prefix.size() + (jpeg.size() + 2) / 3 * 4);
    out += prefix;
    append_base64(out, jpeg);
    return out;
}

}  // namespace quillory::backend

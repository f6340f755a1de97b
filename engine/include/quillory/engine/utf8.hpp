// UTF-8 as the program accepts it: no overlong forms, surrogates or values past U+10FFFF. Text
// made from bytes that need not be UTF-8 (file names, OS messages quoting them) is repaired by
// replacing every byte that starts no valid sequence with U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillory::engine {

// Length of the valid sequence starting at s[i], or 0 when it is not valid.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t min;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

inline bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0, len; i < s.size(); i += len)
        if ((len = utf8_sequence_length(s, i)) == 0) return false;
    return true;
}

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Appends `s` with each byte that starts no valid sequence replaced by U+FFFD.
inline void append_valid_utf8(std::string& out, std::string_view s) {
    std::size_t run = 0;  // start of the pending valid stretch
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        if (const std::size_t len = utf8_sequence_length(s, i); len != 0) {
            i += len;
            continue;
        }
        out.append(s, run, i - run);
        out += kReplacementCharacter;
        run = ++i;
    }
    out.append(s, run);
}

inline std::string valid_utf8_text(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    append_valid_utf8(out, s);
    return out;
}

}  // namespace quillory::engine

/*
 * Writes compact JSON text through three parts. String escaping also replaces bytes that are not
 * UTF-8. Number formatting gives the shortest digits that read back the same. The writer appends
 * keys, values and containers in the order called. It keeps a stack with one flag per open
 * container, telling whether it already has a member, and a flag set by key so the next value
 * takes no comma. Callers must pair begin and end calls and follow each key with one value;
 * nothing checks this.
 */
#include "backend/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "quillory/engine/utf8.hpp"

namespace quillory::backend {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending stretch that goes out as it is
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A recognised multi-byte sequence stays in the pending stretch and is copied later in
            // one piece. A byte with no sequence (length 0) flushes the stretch and becomes U+FFFD
            // on its own. The scan then resumes at the next byte.
            if (const std::size_t len = engine::utf8_sequence_length(s, i); len != 0) {
                i += len;
                continue;
            }
            out.append(s.substr(run, i - run));
            out += engine::kReplacementCharacter;
            run = ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // The stretch before the byte is flushed first. The next stretch starts just after the
        // escaped byte.
        out.append(s.substr(run, i - run));
        run = ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xf]);
        }
    }
    // Flushes whatever stretch is still pending after the last escape.
    out.append(s.substr(run));
    out.push_back('"');
}

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

namespace {

// Lays out the shortest round-trip digits: plain decimal for moderate magnitudes, d.ddde-N otherwise.
template <typename T>
std::string shortest(T v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    char buf[64];
    // Scientific format without a precision gives the shortest round-trip digits. The digits are
    // then laid out again: 0.05 arrives as "5e-02".
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    // The sign is skipped because from_chars takes no leading '+'. For example, "+03" is parsed
    // from "03".
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                    exponent);

    // 1234.5 comes as "1.2345e+03": digits "12345", exponent 3, point 4, giving "1234.5". Likewise
    // 1.0 comes as "1e+00": point 1, one digit, giving "1.0".
    const int point = exponent + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    // Up to 16 digits before the point are written plainly. For example, 1e17 has point 18 and
    // goes out as "1.0e17".
    if (point > 0 && point <= 16) {
        if (n <= point) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else if (point <= 0 && point > -4) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        out.push_back('.');
        // A single digit still gets ".0", so every result has a point.
        out += n > 1 ? digits.substr(1) : std::string("0");
        out.push_back('e');
        out += std::to_string(exponent);
    }
    return out;
}

}  // namespace

std::string format_shortest(float v) { return shortest(v); }
std::string format_shortest(double v) { return shortest(v); }

// The value right after a key takes no comma, because key already wrote it and marked the object.
// Otherwise a comma precedes every member after a container's first.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_member_.empty()) {
        if (has_member_.back()) out_.push_back(',');
        has_member_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    has_member_.push_back(false);
    return *this;
}

// Closing needs no comma, so before_value is not called. The container's flag is popped.
JsonWriter& JsonWriter::end_object() {
    out_.push_back('}');
    has_member_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    has_member_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_.push_back(']');
    has_member_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view v) {
    before_value();
    append_json_string(out_, v);
    return *this;
}

JsonWriter& JsonWriter::opt_string(const std::optional<std::string>& v) { return v ? string(*v) : null(); }

JsonWriter& JsonWriter::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    // 24 bytes hold the 20 digits of the largest 64-bit value.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
    return *this;
}

JsonWriter& JsonWriter::opt_u64(const std::optional<std::uint64_t>& v) { return v ? u64(*v) : null(); }

JsonWriter& JsonWriter::f32(float v) {
    // Checked before before_value, so the single comma comes from null() alone.
    if (!std::isfinite(v)) return null();
    before_value();
    out_ += format_shortest(v);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace quillory::backend

// Compact JSON text written byte for byte: keys in the order given, minimal string escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::backend {

// Appends `s` as a JSON string: only '"', '\\' and characters below U+0020 are escaped
// (the five short escapes, else \u00xx with lower-case hex); everything else goes out as is, except
// bytes that are not UTF-8 (file names quoted in messages): each becomes U+FFFD, so every text
// written is valid UTF-8.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// Shortest decimal digits that read back as the same value, always with a decimal point
// ("1.0", "0.05", "1.5e-7" for very small or large magnitudes); "inf", "-inf" or "NaN" otherwise
// (JsonWriter::f32 writes those as null).
std::string format_shortest(float v);
std::string format_shortest(double v);

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view k);

    JsonWriter& string(std::string_view v);
    JsonWriter& opt_string(const std::optional<std::string>& v);
    JsonWriter& u64(std::uint64_t v);
    JsonWriter& opt_u64(const std::optional<std::uint64_t>& v);
    JsonWriter& f32(float v);  // null when not finite
    JsonWriter& boolean(bool v);
    JsonWriter& null();
    // An already written JSON value.
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    std::vector<bool> has_member_;  // per open container
    bool after_key_ = false;
};

}  // namespace quillory::backend

// Compact JSON text for the developer tool's output lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::dev {

std::string json_string(std::string_view s);

// Builds one object; keys appear in the order they are added.
class JsonObject {
public:
    JsonObject& raw(std::string_view key, std::string_view json);
    JsonObject& str(std::string_view key, std::string_view value) { return raw(key, json_string(value)); }
    JsonObject& opt_str(std::string_view key, const std::optional<std::string>& v) {
        return v ? str(key, *v) : raw(key, "null");
    }
    JsonObject& num(std::string_view key, std::uint64_t v) { return raw(key, std::to_string(v)); }
    JsonObject& num_signed(std::string_view key, std::int64_t v) { return raw(key, std::to_string(v)); }
    JsonObject& real(std::string_view key, double v);
    JsonObject& boolean(std::string_view key, bool v) { return raw(key, v ? "true" : "false"); }
    std::string text() const { return body_ + "}"; }

private:
    std::string body_ = "{";
};

// Writes the line and flushes.
void print_line(const std::string& json);

}  // namespace quillory::dev

/*
 * Turns JSON arguments into export records and export records into JSON text. Reading goes through
 * read_record, which takes a RecordShape (field names in position order, required keys, minimum
 * array length) and a per-record set_field function that maps a field position to a member through
 * assign and a value reader. Objects are matched by key and arrays by position. Every refusal is a
 * text built from describe_json_value and the invalid_type, invalid_length and missing_field
 * helpers. Writers emit each record through JsonWriter with keys in declaration order.
 */
#include "backend/records_json.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include "backend/json_writer.hpp"

namespace quillory::backend {

namespace {

using nlohmann::json;

// Example: reading the number 5 where a string is wanted gives "invalid type: integer `5`,
// expected a string".
std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// A string as the error texts quote it: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted_text(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// Null reads as none. Every other value goes to read_u64, so the error text is read_u64's own.
std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const json& v) {
    if (v.is_null()) return std::nullopt;
    auto r = read_u64(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return *r;
}

// Field readers shared by the object and the array form.
template <auto Member, typename Record>
std::expected<void, std::string> assign(Record& rec, const json& v, auto reader) {
    // On a refusal the member is left untouched and the error is passed up unchanged. The whole
    // record is then dropped by read_record.
    auto r = reader(v);
    if (!r) return std::unexpected(std::move(r.error()));
    rec.*Member = std::move(*r);
    return {};
}

// Each element goes through read_export_item, so an item may be an object or an array. The first
// failing element ends the reading, and its text does not say which element it was.
std::expected<std::vector<ExportItem>, std::string> read_items(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<ExportItem> items;
    items.reserve(v.size());
    for (const auto& e : v) {
        auto item = read_export_item(e);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

// The index is a position in the shape's field list. The default branch covers position 3, and
// read_record never passes a higher index.
std::expected<void, std::string> item_field(ExportItem& it, std::size_t index, const json& v) {
    switch (index) {
        case 0: return assign<&ExportItem::id>(it, v, read_u64);
        case 1: return assign<&ExportItem::new_name>(it, v, read_string);
        case 2: return assign<&ExportItem::format>(it, v, read_string);
        default: return assign<&ExportItem::max_bytes>(it, v, read_optional_u64);
    }
}

// Same mapping for the request; the default branch covers position 4, strip_gps.
std::expected<void, std::string> request_field(ExportRequest& rq, std::size_t index, const json& v) {
    switch (index) {
        case 0: return assign<&ExportRequest::items>(rq, v, read_items);
        case 1: return assign<&ExportRequest::budget_bytes>(rq, v, read_optional_u64);
        case 2: return assign<&ExportRequest::out_dir>(rq, v, read_string);
        case 3: return assign<&ExportRequest::pdf>(rq, v, read_string);
        default: return assign<&ExportRequest::strip_gps>(rq, v, read_bool);
    }
}

// Describes one record for read_record; the field list's order must match the set_field function's
// indices.
struct RecordShape {
    std::string_view name;                    // "struct ExportItem"
    std::string_view length_expectation;      // "struct ExportItem with 4 elements"
    std::vector<std::string_view> fields;     // in table order
    std::vector<std::size_t> required_keys;   // fields an object must name
    std::size_t required_elements;            // leading fields an array must hold
};

// Objects are read in key order of the parsed value; the parser already kept the last of repeated keys.
template <typename Record, typename SetField>
std::expected<Record, std::string> read_record(const json& v, const RecordShape& shape, SetField set_field) {
    // Default-constructed, so fields an object leaves out keep their defaults, such as format
    // "jpg".
    Record rec;
    if (v.is_object()) {
        std::vector<bool> seen(shape.fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Keys that name no field match nothing and are skipped.
            for (std::size_t f = 0; f < shape.fields.size(); ++f) {
                if (it.key() != shape.fields[f]) continue;
                if (auto r = set_field(rec, f, it.value()); !r) return std::unexpected(std::move(r.error()));
                seen[f] = true;
            }
        }
        // Required keys are checked only after every present key was read, so a type error in a
        // present key wins over a missing field.
        for (std::size_t f : shape.required_keys) {
            if (!seen[f]) return std::unexpected(missing_field(shape.fields[f]));
        }
        return rec;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        // At most min(n, field count) elements are read before the length checks. A bad element
        // therefore reports its type error first. Example: the ExportItem array [1] sets id, then
        // n=1 < 2 gives "invalid length 1, expected struct ExportItem with 4 elements".
        for (std::size_t f = 0; f < shape.fields.size() && f < n; ++f) {
            if (auto r = set_field(rec, f, v[f]); !r) return std::unexpected(std::move(r.error()));
        }
        if (n < shape.required_elements) return std::unexpected(invalid_length(n, shape.length_expectation));
        // Example: an ExportRequest array of 6 elements has all five fields read, then fails with
        // "invalid length 6, expected fewer elements in array".
        if (n > shape.fields.size()) return std::unexpected(invalid_length(n, "fewer elements in array"));
        return rec;
    }
    // Example: the string "x" as an item gives "invalid type: string \"x\", expected struct
    // ExportItem".
    return std::unexpected(invalid_type(v, shape.name));
}

}  // namespace

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        // The unsigned and signed integer kinds are separate branches, so each value is printed
        // with the type it was stored as.
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + format_shortest(v.get<double>()) + "`";
        case json::value_t::string: return "string " + quoted_text(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: return "unit value";
    }
    // Reached only for a type value outside the listed cases.
    return "unit value";
}

// Floating-point values, even 1.0, are refused as an invalid type.
std::expected<std::uint64_t, std::string> read_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        // Only "-0" parses as a signed integer that is not negative.
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        // Example: -1 gives "invalid value: integer `-1`, expected u64".
        return std::unexpected("invalid value: " + describe_json_value(v) + ", expected u64");
    }
    return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::string, std::string> read_string(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
}

std::expected<bool, std::string> read_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
}

// An empty array gives an empty list. A non-string element refuses the whole list, and the error
// does not give its position.
std::expected<std::vector<std::string>, std::string> read_string_list(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// An object must name id and new_name. An array needs at least these two, so [7,"a"] reads with
// format "jpg" and no max_bytes.
std::expected<ExportItem, std::string> read_export_item(const json& v) {
    static const RecordShape shape{
        "struct ExportItem", "struct ExportItem with 4 elements", {"id", "new_name", "format", "max_bytes"}, {0, 1}, 2};
    return read_record<ExportItem>(v, shape, item_field);
}

// An array needs at least items, budget_bytes and out_dir. In an object a missing pdf or strip_gps
// keeps "none" and false.
std::expected<ExportRequest, std::string> read_export_request(const json& v) {
    static const RecordShape shape{"struct ExportRequest",
                                   "struct ExportRequest with 5 elements",
                                   {"items", "budget_bytes", "out_dir", "pdf", "strip_gps"},
                                   {0, 2},  // budget_bytes may be left out of an object, not of an array
                                   3};
    return read_record<ExportRequest>(v, shape, request_field);
}

namespace {

// Width and height are widened to u64 for the writer. The three optional strings all go through
// opt_string.
void write(JsonWriter& w, const PhotoInfo& p) {
    w.begin_object();
    w.key("id").u64(p.id);
    w.key("display_name").string(p.display_name);
    w.key("bytes").u64(p.bytes);
    w.key("width").u64(p.width);
    w.key("height").u64(p.height);
    w.key("date_taken").opt_string(p.date_taken);
    w.key("thumb").opt_string(p.thumb);
    w.key("kind").string(p.kind);
    w.key("error").opt_string(p.error);
    w.end_object();
}

void write(JsonWriter& w, const ExportedFile& f) {
    w.begin_object();
    w.key("id").u64(f.id);
    w.key("file_name").string(f.file_name);
    w.key("bytes").u64(f.bytes);
    w.end_object();
}

void write(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

}  // namespace

std::string to_json(const PhotoInfo& p) {
    JsonWriter w;
    write(w, p);
    return w.take();
}

// Key order: photos, the three skip counts, then zip_errors as a string array.
std::string to_json(const IngestResult& r) {
    JsonWriter w;
    w.begin_object();
    w.key("photos").begin_array();
    for (const auto& p : r.photos) write(w, p);
    w.end_array();
    w.key("duplicates_skipped").u64(r.duplicates_skipped);
    w.key("videos_skipped").u64(r.videos_skipped);
    w.key("other_skipped").u64(r.other_skipped);
    w.key("zip_errors");
    write(w, r.zip_errors);
    w.end_object();
    return w.take();
}

std::string to_json(const ExportedFile& f) {
    JsonWriter w;
    write(w, f);
    return w.take();
}

std::string to_json(const ExportResult& r) {
    JsonWriter w;
    w.begin_object();
    w.key("total_out").u64(r.total_out);
    w.key("budget").u64(r.budget);
    w.key("quality").u64(r.quality);
    // Quality is widened from u8; scale is the only float in the records and goes through f32.
    w.key("scale").f32(r.scale);
    w.key("stage").string(r.stage);
    w.key("files").begin_array();
    for (const auto& f : r.files) write(w, f);
    w.end_array();
    w.key("out_dir").string(r.out_dir);
    w.end_object();
    return w.take();
}

std::string to_json(const std::vector<std::string>& list) {
    JsonWriter w;
    write(w, list);
    return w.take();
}

}  // namespace quillory::backend

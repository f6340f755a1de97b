// The page command records as JSON: readers with the texts the page shows, and byte-exact writers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/records.hpp"

namespace quillory::backend {

// How a reader error names the value it found: "integer `-1`", "floating point `1.5`",
// "string \"abc\"", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);

// Value readers. Errors read "invalid type: {found}, expected {what}" and the like.
std::expected<std::uint64_t, std::string> read_u64(const nlohmann::json& v);
std::expected<std::string, std::string> read_string(const nlohmann::json& v);
std::expected<bool, std::string> read_bool(const nlohmann::json& v);
std::expected<std::vector<std::string>, std::string> read_string_list(const nlohmann::json& v);

// Objects by key (unknown keys ignored), arrays by position; the first refusal ends the reading.
std::expected<ExportItem, std::string> read_export_item(const nlohmann::json& v);
std::expected<ExportRequest, std::string> read_export_request(const nlohmann::json& v);

// Compact JSON, keys in the record's fixed order.
std::string to_json(const PhotoInfo& p);
std::string to_json(const IngestResult& r);
std::string to_json(const ExportedFile& f);
std::string to_json(const ExportResult& r);
std::string to_json(const std::vector<std::string>& list);

}  // namespace quillory::backend

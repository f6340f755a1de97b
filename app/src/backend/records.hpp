// The records the page commands carry, as plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillory::backend {

// Built by ingest_paths. When the thumbnail failed, error holds the reason and width, height,
// date_taken and thumb keep their defaults; the id is taken either way.
struct PhotoInfo {
    std::uint64_t id = 0;
    std::string display_name;
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> date_taken;
    std::optional<std::string> thumb;  // data URL
    std::string kind;
    std::optional<std::string> error;
};

struct IngestResult {
    std::vector<PhotoInfo> photos;
    std::uint64_t duplicates_skipped = 0;
    std::uint64_t videos_skipped = 0;
    std::uint64_t other_skipped = 0;
    std::vector<std::string> zip_errors;
};

// read_export_item requires id and new_name; format stays "jpg" and max_bytes none when they are
// left out.
struct ExportItem {
    std::uint64_t id = 0;
    std::string new_name;
    std::string format = "jpg";
    std::optional<std::uint64_t> max_bytes;
};

// An object may leave out budget_bytes, pdf and strip_gps; an array must hold at least the first
// three fields.
struct ExportRequest {
    std::vector<ExportItem> items;
    std::optional<std::uint64_t> budget_bytes;
    std::string out_dir;
    std::string pdf = "none";
    bool strip_gps = false;
};

struct ExportedFile {
    std::uint64_t id = 0;
    std::string file_name;
    std::uint64_t bytes = 0;
};

// quality is written as an integer and scale through the writer's f32.
struct ExportResult {
    std::uint64_t total_out = 0;
    std::uint64_t budget = 0;
    std::uint8_t quality = 0;
    float scale = 1.0f;
    std::string stage;
    std::vector<ExportedFile> files;
    std::string out_dir;
};

}  // namespace quillory::backend

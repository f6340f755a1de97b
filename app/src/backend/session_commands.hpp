// The commands over the session's photos: ingest, preview, clear.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "backend/records.hpp"
#include "backend/state.hpp"

namespace quillory::backend {

inline constexpr std::uint32_t kThumbnailBox = 160;
inline constexpr std::uint32_t kPreviewBox = 1280;

// Every candidate gets the next id, also one whose thumbnail failed; ids follow candidate order.
IngestResult ingest_paths(AppState& state, const std::vector<std::string>& paths);

// The preview as a JPEG data URL; "unknown photo id" or the preview maker's text on failure.
std::expected<std::string, std::string> get_preview(AppState& state, std::uint64_t id);

// Forgets every photo and empties the session folder; the id counter keeps counting.
void clear_session(AppState& state);

}  // namespace quillory::backend

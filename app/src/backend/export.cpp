#include "backend/export.hpp"

#include <mutex>

#include "backend/naming.hpp"
#include "backend/output_files.hpp"

namespace quillory::backend {

namespace {

const char* const kTooManyPhotos =
    "This export style is limited to 64 photos per batch for now - plain JPG with the batch limit handles "
    "larger batches";

// The source path of every item, in item order, under one hold of the map's lock.
std::expected<std::vector<std::filesystem::path>, std::string> resolve_export_items(
    const std::vector<ExportItem>& items, AppState& state) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(items.size());
    std::lock_guard lock(state.photo_paths_mutex);
    for (const ExportItem& item : items) {
        auto it = state.photo_paths.find(item.id);
        if (it == state.photo_paths.end()) return std::unexpected(std::string("unknown photo id"));
        paths.push_back(it->second);
    }
    return paths;
}

}  // namespace

std::expected<ExportResult, std::string> export_batch(AppState& state, const ExportRequest& req) {
    if (req.items.empty()) return std::unexpected(std::string("nothing selected"));
    if (auto made = create_output_folder(req.out_dir); !made) return std::unexpected("output folder: " + made.error());
    auto paths = resolve_export_items(req.items, state);
    if (!paths) return std::unexpected(paths.error());
    if (req.items.size() > 64) return std::unexpected(std::string(kTooManyPhotos));
    return std::unexpected(std::string("export is not available in this build yet"));
}

std::expected<BatchPlan, std::string> plan_batch_encode(const std::vector<ExportItem>&,
                                                        const std::vector<engine::DecodedPhoto>&,
                                                        std::optional<std::uint64_t>, bool, bool) {
    return std::unexpected(std::string("planning is not available in this build yet"));
}

}  // namespace quillory::backend

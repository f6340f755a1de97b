/*
 * Runs the session commands over the shared AppState. ingest_paths collects the candidates through
 * the engine, which may extract archives into the session folder. It then makes thumbnails in
 * parallel with TBB and afterwards walks the candidates in order on one thread, taking ids and
 * remembering paths, so ids follow candidate order whatever the threads' finishing order.
 * get_preview finds a path by id and makes a larger JPEG from it. clear_session forgets every id
 * and re-creates the session folder.
 */
#include "backend/session_commands.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include "backend/base64.hpp"
#include "quillory/engine/intake.hpp"
#include "quillory/engine/media.hpp"

namespace quillory::backend {

namespace {

using ThumbResult = std::expected<engine::Thumbnail, std::string>;

// Only std::bad_alloc is caught, so running out of memory for one photo becomes that photo's error
// text instead of escaping parallel_for. Any other exception still leaves it.
ThumbResult thumbnail_of(const std::filesystem::path& path) {
    try {
        return engine::make_thumbnail(path, kThumbnailBox);
    } catch (const std::bad_alloc&) {
        return std::unexpected(path.string() + ": out of memory");
    }
}

}  // namespace

IngestResult ingest_paths(AppState& state, const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> inputs(paths.begin(), paths.end());
    engine::CollectedMedia media = engine::collect_media(inputs, state.session_dir);

    const std::size_t n = media.candidates.size();
    // Every slot exists before the threads start, and each index is written by exactly one task,
    // so no lock is needed.
    std::vector<ThumbResult> thumbs(n, std::unexpected(std::string()));
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { thumbs[i] = thumbnail_of(media.candidates[i].path); });

    IngestResult result;
    result.photos.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& cand = media.candidates[i];
        PhotoInfo info;
        // The id is taken and the path remembered before the thumbnail is checked, so a failed
        // photo can still be asked for a preview.
        info.id = state.take_id();
        state.remember(info.id, cand.path);
        info.display_name = std::move(cand.display_name);
        info.bytes = cand.size;
        info.kind = std::string(engine::media_kind_name(cand.kind));
        if (auto& t = thumbs[i]) {
            info.width = t->width;
            info.height = t->height;
            info.date_taken = std::move(t->date_taken);
            info.thumb = jpeg_data_url(t->jpeg);
            engine::Bytes().swap(t->jpeg);  // the base64 copy is all that is needed from here on
        } else {
            info.error = std::move(t.error());
        }
        result.photos.push_back(std::move(info));
    }
    result.duplicates_skipped = media.duplicates_skipped;
    result.videos_skipped = media.videos_skipped;
    result.other_skipped = media.other_skipped;
    result.zip_errors = std::move(media.zip_errors);
    return result;
}

std::expected<std::string, std::string> get_preview(AppState& state, std::uint64_t id) {
    const auto path = state.path_of(id);
    // Ids forgotten by clear_session also land here.
    if (!path) return std::unexpected(std::string("unknown photo id"));
    auto jpeg = engine::make_preview(*path, kPreviewBox);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return jpeg_data_url(*jpeg);
}

void clear_session(AppState& state) {
    state.forget_all();
    std::error_code ec;
    std::filesystem::remove_all(state.session_dir, ec);  // failures leave the folder as it is
    // Made again as private as it was first made: its photos are the user's alone.
    (void)::mkdir(state.session_dir.c_str(), 0700);
}

}  // namespace quillory::backend

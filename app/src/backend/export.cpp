// export_batch: checks, path choice, and writing every output under a free name.
#include "backend/export.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <span>  // before encode.hpp, which uses it

#include "backend/naming.hpp"
#include "backend/output_files.hpp"
#include "backend/plan.hpp"
#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/pdf.hpp"
#include "quillory/engine/photo_source.hpp"

namespace quillory::backend {

namespace {

namespace fs = std::filesystem;
using engine::DecodedPhoto;

constexpr std::size_t kLargeJpegMinItems = 33;
constexpr std::size_t kGeneralMaxItems = 64;
constexpr std::size_t kJpegChunk = 16;

const char* const kTooManyPhotos =
    "This export style is limited to 64 photos per batch for now - plain JPG with the batch limit handles "
    "larger batches";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The source path of every item, in item order, under one hold of the map's lock.
std::expected<std::vector<fs::path>, std::string> resolve_export_items(const std::vector<ExportItem>& items,
                                                                       AppState& state) {
    std::vector<fs::path> paths;
    paths.reserve(items.size());
    std::lock_guard lock(state.photo_paths_mutex);
    for (const ExportItem& item : items) {
        auto it = state.photo_paths.find(item.id);
        if (it == state.photo_paths.end()) return fail("unknown photo id");
        paths.push_back(it->second);
    }
    return paths;
}

// Plain JPG files only, under a budget, without caps, and more than the general path holds at ease.
bool takes_large_jpeg_path(const ExportRequest& req, bool combined) {
    if (!req.budget_bytes || combined || req.items.size() < kLargeJpegMinItems) return false;
    return std::ranges::none_of(req.items, [](const ExportItem& item) {
        return item.max_bytes || is_pdf_item(item) || item_format(item, false) != engine::OutputFormat::Jpeg;
    });
}

// Each photo as the plan works on it: decoded, its location data removed when asked. Called again for a
// photo that is not kept, and the same each time.
engine::KeptPhotos::Decode export_decoder(bool strip_gps) {
    return [strip_gps](const fs::path& path) -> std::expected<DecodedPhoto, std::string> {
        auto photo = engine::load_photo(path);
        if (photo && strip_gps && photo->exif) engine::strip_gps_in_exif(*photo->exif);
        return photo;
    };
}

std::expected<ExportResult, std::string> export_large_jpeg(const ExportRequest& req, const fs::path& out_dir,
                                                           const std::vector<fs::path>& paths) {
    auto fit = engine::fit_jpeg_batch_to_budget(paths, *req.budget_bytes, kJpegChunk);
    if (!fit) return fail(std::move(fit.error()));
    ExportResult result{0, *req.budget_bytes, fit->quality, fit->scale, fit->stage, {}, req.out_dir};
    const std::size_t n = std::min(req.items.size(), fit->outputs.size());
    result.files.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        engine::Bytes data = std::move(fit->outputs[k].bytes);
        if (req.strip_gps) data = engine::strip_gps_in_jpeg(std::move(data));
        auto written = write_new_file(out_dir, sanitize_file_name(req.items[k].new_name), "jpg", data);
        if (!written) return fail(written.error().path.string() + ": " + written.error().os_error);
        result.files.push_back({req.items[k].id, std::move(written->file_name), written->bytes});
        result.total_out += written->bytes;
    }
    return result;
}

// Decoded photos are kept up to the keeping budget and the others decoded again when the plan needs
// them; the decoder is pure, so the bytes written are the same whatever the budget.
std::expected<ExportResult, std::string> export_general(const ExportRequest& req, const fs::path& out_dir,
                                                        const std::vector<fs::path>& paths, bool combined,
                                                        const ExportOptions& options) {
    std::vector<OutputFile> outputs;
    BatchPlan plan;
    {
        engine::KeptPhotos photos(paths, options.keep_decoded_bytes.value_or(engine::default_keep_decoded_bytes()),
                                  export_decoder(req.strip_gps));
        // decode_pass: every photo once, so that a bad one fails the export before anything is planned
        if (auto loaded = photos.load(); !loaded) return fail(std::move(loaded.error()));
        auto planned = plan_batch_encode(req.items, photos, req.budget_bytes, combined, req.strip_gps);
        if (!planned) return fail(std::move(planned.error()));
        plan = std::move(*planned);
    }  // the decoded photos are released before anything is written

    outputs.reserve(req.items.size());
    for (const ExportItem& item : req.items) {
        auto node = plan.results.extract(item.id);
        if (node.empty()) return fail(output_missing_error());
        engine::EncodedImage& image = node.mapped();
        const bool is_pdf = combined || is_pdf_item(item);
        outputs.push_back({sanitize_file_name(item.new_name), std::move(image.bytes), item.id, image.width,
                           image.height, is_pdf, static_cast<std::uint8_t>(item_format(item, combined))});
    }

    ExportResult result{0, req.budget_bytes.value_or(0), plan.quality, plan.scale, plan.stage, {}, req.out_dir};
    if (combined) {
        engine::Bytes pdf = engine::build_pdf(pdf_page_list(outputs));
        std::string base = default_pdf_name(pdf_base_name(outputs.front().stem));
        outputs.clear();
        auto written = write_new_file(out_dir, base, "pdf", pdf);
        if (!written) return fail(std::move(written.error().os_error));
        result.files.push_back({req.items.front().id, std::move(written->file_name), written->bytes});
        result.total_out = written->bytes;
        return result;
    }
    result.files.reserve(outputs.size());
    for (OutputFile& out : outputs) {
        engine::Bytes data;
        std::string ext;
        if (out.is_pdf) {
            data = engine::build_pdf({engine::PdfPage{out.bytes, out.width, out.height}});
            ext = "pdf";
        } else {
            data = std::move(out.bytes);
            ext = extension_of_format(out.format_code);
        }
        out.bytes = {};
        auto written = write_new_file(out_dir, out.stem, ext, data);
        if (!written) return fail(std::move(written.error().os_error));
        result.files.push_back({out.id, std::move(written->file_name), written->bytes});
        result.total_out += written->bytes;
    }
    return result;
}

std::expected<ExportResult, std::string> export_batch_body(AppState& state, const ExportRequest& req,
                                                           const ExportOptions& options) {
    if (req.items.empty()) return fail("nothing selected");
    // Refused rather than read as the working folder, which the user never chose.
    if (req.out_dir.empty()) return fail("no output folder was chosen");
    const fs::path out_dir(req.out_dir);
    if (auto made = create_output_folder(out_dir); !made) return fail("output folder: " + made.error());
    auto paths = resolve_export_items(req.items, state);
    if (!paths) return fail(std::move(paths.error()));
    const bool combined = req.pdf == "combined";
    if (takes_large_jpeg_path(req, combined)) return export_large_jpeg(req, out_dir, *paths);
    if (req.items.size() > kGeneralMaxItems) return fail(kTooManyPhotos);
    return export_general(req, out_dir, *paths, combined, options);
}

}  // namespace

std::expected<ExportResult, std::string> export_batch(AppState& state, const ExportRequest& req,
                                                      const ExportOptions& options) {
    try {
        return export_batch_body(state, req, options);
    } catch (const std::bad_alloc&) {
        return fail("out of memory while exporting");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace quillory::backend

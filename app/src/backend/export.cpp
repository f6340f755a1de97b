// export_batch: checks, path choice, and writing every output under a free name.
#include "backend/export.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>  // before encode.hpp, which uses it

#include <tbb/parallel_for.h>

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

// What identifies the state of a file's content: a file replaced, truncated or written to changes its
// inode, size, modification or change time (the change time cannot be set back).
struct Fingerprint {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint_of(const struct stat& st) {
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<Fingerprint> fingerprint_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return fingerprint_of(st);
}

std::string changed_error(const fs::path& path) { return path.string() + ": the file changed while it was being exported"; }

// The source files of the general path as they were first decoded. A photo decoded again must come from
// the same content, and a JPEG that is copied as it is is copied from the very bytes that were decoded,
// read right after its decode and kept, so no later change of the file reaches the output.
class CheckedSources {
public:
    // `copies`: for each path, the number of items that may copy it.
    explicit CheckedSources(std::map<fs::path, std::size_t> copies, bool strip_gps)
        : copies_(std::move(copies)), strip_gps_(strip_gps) {}

    // Each photo as the plan works on it: decoded, its location data removed when asked. Called again for
    // a photo that is not kept, and the same each time.
    engine::KeptPhotos::Decode decoder() {
        return [this](const fs::path& path) -> std::expected<DecodedPhoto, std::string> {
            const auto before = fingerprint_of(path);
            std::optional<Fingerprint> first;  // of the photo's first decode, when this one comes again
            {
                std::lock_guard lock(mutex_);
                if (auto it = entries_.find(path); it != entries_.end()) first = it->second.print;
            }
            if (first && before != first) return std::unexpected(changed_error(path));
            auto photo = engine::load_photo(path);
            if (!photo) return photo;
            if (strip_gps_ && photo->exif) engine::strip_gps_in_exif(*photo->exif);
            if (!before) return std::unexpected(changed_error(path));
            if (first) {
                if (fingerprint_of(path) != *first) return std::unexpected(changed_error(path));
                return photo;
            }
            std::optional<engine::Bytes> bytes;
            const bool copied = photo->is_jpeg && copies_.contains(path);
            if (copied) {
                auto read = read_unchanged(path, *before);
                if (!read) return std::unexpected(std::move(read.error()));
                if (read->size() != photo->file_size) return std::unexpected(changed_error(path));
                bytes = std::move(*read);
            } else if (fingerprint_of(path) != *before) {
                return std::unexpected(changed_error(path));
            }
            std::lock_guard lock(mutex_);
            auto [it, fresh] = entries_.try_emplace(path, Entry{*before, std::move(bytes), copied ? copies_.at(path) : 0});
            if (!fresh && it->second.print != *before) return std::unexpected(changed_error(path));
            return photo;
        };
    }

    // The bytes a copy is made of: those kept at the photo's decode. The last item to copy a file takes
    // them, the others a copy.
    CopySource copy_source() {
        return [this](const DecodedPhoto& photo) -> std::expected<engine::Bytes, std::string> {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(photo.source_path);
            if (it == entries_.end() || !it->second.bytes || it->second.copies_left == 0)
                return std::unexpected(changed_error(photo.source_path));
            Entry& e = it->second;
            if (--e.copies_left > 0) return *e.bytes;
            engine::Bytes out = std::move(*e.bytes);
            e.bytes.reset();
            return out;
        };
    }

private:
    struct Entry {
        Fingerprint print;
        std::optional<engine::Bytes> bytes;
        std::size_t copies_left = 0;
    };

    // The whole file, when it still has the content that `print` describes before and after the read.
    static std::expected<engine::Bytes, std::string> read_unchanged(const fs::path& path, const Fingerprint& print) {
        auto bytes = engine::read_whole_file(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (fingerprint_of(path) != print || bytes->size() != static_cast<std::uint64_t>(print.size))
            return std::unexpected(changed_error(path));
        return bytes;
    }

    const std::map<fs::path, std::size_t> copies_;
    const bool strip_gps_;
    std::mutex mutex_;
    std::map<fs::path, Entry> entries_;
};

// Items that the plan copies from a JPEG source, should their photo be one: separate JPG files without a
// budget or a cap.
std::map<fs::path, std::size_t> copy_candidates(const ExportRequest& req, const std::vector<fs::path>& paths,
                                                bool combined) {
    std::map<fs::path, std::size_t> out;
    if (req.budget_bytes || combined) return out;
    for (std::size_t k = 0; k < req.items.size() && k < paths.size(); ++k) {
        const ExportItem& item = req.items[k];
        if (!item.max_bytes && !is_pdf_item(item) && item_format(item, false) == engine::OutputFormat::Jpeg) ++out[paths[k]];
    }
    return out;
}

// The first output, in item order, that keeps a location, as its photo's failure text. Each output is
// first changed by the test seam, if any, then made into the file it is written as by `finish`.
template <typename Finish>
std::optional<std::string> check_outputs(std::vector<engine::Bytes>& outputs, const std::vector<ExportItem>& items,
                                         const std::vector<fs::path>& sources, bool strip_gps,
                                         const ExportOptions& options, Finish&& finish) {
    std::vector<std::optional<std::string>> left(outputs.size());
    tbb::parallel_for(std::size_t{0}, outputs.size(), [&](std::size_t k) {
        if (options.before_location_check) options.before_location_check(items[k].id, outputs[k]);
        finish(k, outputs[k]);
        if (!strip_gps) return;
        if (auto reason = engine::output_location_left(outputs[k])) left[k] = location_left_error(sources[k], *reason);
    });
    for (auto& l : left)
        if (l) return std::move(l);
    return std::nullopt;
}

void no_finish(std::size_t, engine::Bytes&) {}

// Every output is checked before any is written, so a photo whose location stays fails the export and
// leaves nothing behind.
std::expected<ExportResult, std::string> export_large_jpeg(const ExportRequest& req, const fs::path& out_dir,
                                                           const std::vector<fs::path>& paths,
                                                           const ExportOptions& options) {
    auto fit = engine::fit_jpeg_batch_to_budget(paths, *req.budget_bytes, kJpegChunk);
    if (!fit) return fail(std::move(fit.error()));
    ExportResult result{0, *req.budget_bytes, fit->quality, fit->scale, fit->stage, {}, req.out_dir};
    const std::size_t n = std::min(req.items.size(), fit->outputs.size());
    std::vector<engine::Bytes> data(n);
    for (std::size_t k = 0; k < n; ++k) data[k] = std::move(fit->outputs[k].bytes);
    fit->outputs.clear();
    if (req.strip_gps)
        tbb::parallel_for(std::size_t{0}, n, [&](std::size_t k) { data[k] = engine::strip_gps_in_jpeg(std::move(data[k])); });
    if (auto left = check_outputs(data, req.items, paths, req.strip_gps, options, no_finish)) return fail(std::move(*left));
    OutputFolder folder(out_dir);
    result.files.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        auto written = folder.write_new_file(sanitize_file_name(req.items[k].new_name), "jpg", data[k]);
        if (!written) return fail(written.error().path.string() + ": " + written.error().os_error);
        engine::Bytes().swap(data[k]);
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
        CheckedSources sources(copy_candidates(req, paths, combined), req.strip_gps);
        std::shared_ptr<engine::KeepBudget> budget =
            options.keep_decoded_bytes ? std::make_shared<engine::KeepBudget>(*options.keep_decoded_bytes)
            : options.keep_budget      ? options.keep_budget
                                       : engine::KeepBudget::process();
        engine::KeptPhotos photos(paths, std::move(budget), sources.decoder());
        // decode_pass: every photo once, so that a bad one fails the export before anything is planned
        if (auto loaded = photos.load(); !loaded) return fail(std::move(loaded.error()));
        if (options.after_decode) options.after_decode();
        auto planned = plan_batch_encode(req.items, photos, req.budget_bytes, combined, req.strip_gps,
                                         sources.copy_source());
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
    std::vector<engine::Bytes> data(outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) data[k] = std::move(outputs[k].bytes);
    OutputFolder folder(out_dir);
    if (combined) {
        // Each page is checked where its photo can be named, then the document as a whole.
        if (auto left = check_outputs(data, req.items, paths, req.strip_gps, options, no_finish)) return fail(std::move(*left));
        for (std::size_t k = 0; k < outputs.size(); ++k) outputs[k].bytes = std::move(data[k]);
        engine::Bytes pdf = engine::build_pdf(pdf_page_list(outputs));
        std::string base = default_pdf_name(pdf_base_name(outputs.front().stem));
        outputs.clear();
        if (req.strip_gps)
            if (auto reason = engine::output_location_left(pdf)) return fail(location_left_error(paths.front(), *reason));
        auto written = folder.write_new_file(base, "pdf", pdf);
        if (!written) return fail(std::move(written.error().os_error));
        result.files.push_back({req.items.front().id, std::move(written->file_name), written->bytes});
        result.total_out = written->bytes;
        return result;
    }
    auto left = check_outputs(data, req.items, paths, req.strip_gps, options, [&](std::size_t k, engine::Bytes& bytes) {
        const OutputFile& out = outputs[k];
        if (out.is_pdf) bytes = engine::build_pdf({engine::PdfPage{bytes, out.width, out.height}});
    });
    if (left) return fail(std::move(*left));
    result.files.reserve(outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const OutputFile& out = outputs[k];
        const std::string ext = out.is_pdf ? std::string("pdf") : std::string(extension_of_format(out.format_code));
        auto written = folder.write_new_file(out.stem, ext, data[k]);
        if (!written) return fail(std::move(written.error().os_error));
        engine::Bytes().swap(data[k]);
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
    if (takes_large_jpeg_path(req, combined)) return export_large_jpeg(req, out_dir, *paths, options);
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

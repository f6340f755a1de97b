// Writing the outputs of an export: the folder, and files created under a free name only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillory/engine/pdf.hpp"
#include "quillory/engine/types.hpp"

namespace quillory::backend {

// One output of the general path before it is written.
struct OutputFile {
    std::string stem;
    engine::Bytes bytes;  // a JPEG when is_pdf is set
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_pdf = false;
    std::uint8_t format_code = 0;
};

struct WrittenFile {
    std::string file_name;
    std::uint64_t bytes = 0;
};

struct WriteFailure {
    std::filesystem::path path;  // the file that could not be written
    std::string os_error;
};

// Creates `dir` with all missing parents; the error is the OS text.
std::expected<void, std::string> create_output_folder(const std::filesystem::path& dir);

// Creates the first free numbered name of (stem, ext) in `dir` exclusively and writes `data` whole.
// A taken name is never opened for writing, also when another export claims it at the same moment.
// On failure the incomplete file is removed again; files written earlier are not touched.
std::expected<WrittenFile, WriteFailure> write_new_file(const std::filesystem::path& dir, const std::string& stem,
                                                        const std::string& ext, std::span<const std::uint8_t> data);

// The output folder of one export. Its files get the names write_new_file would give them, but the
// numbering of each (stem, ext) goes on where the last file of that name stopped: the names before it
// were found taken. A name found taken many times in a row has the folder listed once, and the numbers
// listed are passed over without a create; every file is still created exclusively.
class OutputFolder {
public:
    explicit OutputFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::expected<WrittenFile, WriteFailure> write_new_file(const std::string& stem, const std::string& ext,
                                                            std::span<const std::uint8_t> data);

private:
    struct Numbering {
        std::uint64_t next = 1;
        std::optional<std::unordered_set<std::uint64_t>> listed;  // the name's numbers the folder held
    };
    std::filesystem::path dir_;
    std::map<std::pair<std::string, std::string>, Numbering> names_;
};

// Why a photo fails when its output would keep a location: "{source}: location data cannot be removed: {reason}".
std::string location_left_error(const std::filesystem::path& source, std::string_view reason);

// The pages of a combined PDF, borrowing the outputs' bytes.
std::vector<engine::PdfPage> pdf_page_list(const std::vector<OutputFile>& outputs);

std::string output_missing_error();

}  // namespace quillory::backend

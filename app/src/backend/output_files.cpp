#include "backend/output_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "backend/naming.hpp"

namespace quillory::backend {

namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// Owns a descriptor; close errors are checked by the writer itself.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

int write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::expected<void, std::string> create_output_folder(const std::filesystem::path& dir) {
    // The system would read such a path only up to the NUL, which names another folder.
    if (dir.native().find('\0') != std::string::npos) return std::unexpected(std::strerror(EINVAL));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

namespace {

// After this many taken names in a row the folder is listed once for the name, so that a folder of many
// taken names is read through in one go instead of by one failed create per name.
constexpr std::size_t kTakenBeforeListing = 16;

// Creates `name` in `dir` exclusively and writes `data` whole; none when the name is taken.
std::optional<std::expected<WrittenFile, WriteFailure>> create_named(const std::filesystem::path& dir, std::string name,
                                                                     std::span<const std::uint8_t> data) {
    std::filesystem::path path = dir / name;
    Fd file;
    do {
        file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        int err = errno;
        if (err == EEXIST) return std::nullopt;
        return std::unexpected(WriteFailure{std::move(path), os_text(err)});
    }
    int err = write_all(file.fd, data);
    int closing = ::close(file.release());
    if (err == 0 && closing != 0) err = errno;
    if (err != 0) {
        // The file is ours and incomplete: leaving it would look like a finished output.
        ::unlink(path.c_str());
        return std::unexpected(WriteFailure{std::move(path), os_text(err)});
    }
    return WrittenFile{std::move(name), data.size()};
}

// The numbers n whose name numbered_output_name(stem, n, ext) is an entry of `dir` now; empty when the
// folder cannot be read (the creates still find every taken name).
std::unordered_set<std::uint64_t> taken_numbers(const std::filesystem::path& dir, const std::string& stem,
                                                const std::string& ext) {
    std::unordered_set<std::uint64_t> taken;
    const std::string plain = numbered_output_name(stem, 1, ext);
    const std::string head = stem + " (";
    const std::string tail = ")." + ext;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name == plain) {
            taken.insert(1);
            continue;
        }
        if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) continue;
        const std::string_view digits = std::string_view(name).substr(head.size(), name.size() - head.size() - tail.size());
        std::uint64_t n = 0;
        auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // Only the spelling numbered_output_name gives: no sign, no leading zero, from 2 on.
        if (error == std::errc{} && at == digits.data() + digits.size() && digits.front() != '0' && n >= 2) taken.insert(n);
    }
    return taken;
}

}  // namespace

std::expected<WrittenFile, WriteFailure> write_new_file(const std::filesystem::path& dir, const std::string& stem,
                                                        const std::string& ext, std::span<const std::uint8_t> data) {
    for (std::uint64_t n = 1;; ++n)
        if (auto r = create_named(dir, numbered_output_name(stem, n, ext), data)) return std::move(*r);
}

std::expected<WrittenFile, WriteFailure> OutputFolder::write_new_file(const std::string& stem, const std::string& ext,
                                                                      std::span<const std::uint8_t> data) {
    Numbering& numbering = names_[{stem, ext}];
    std::size_t taken_in_a_row = 0;
    for (;; ++numbering.next) {
        if (numbering.listed)
            while (numbering.listed->contains(numbering.next)) ++numbering.next;
        auto r = create_named(dir_, numbered_output_name(stem, numbering.next, ext), data);
        if (!r) {  // taken, also when made after the listing
            if (++taken_in_a_row == kTakenBeforeListing && !numbering.listed) numbering.listed = taken_numbers(dir_, stem, ext);
            continue;
        }
        if (*r) ++numbering.next;  // a failed name is tried again by the next file of the name
        return std::move(*r);
    }
}

std::string location_left_error(const std::filesystem::path& source, std::string_view reason) {
    std::string text = source.string();
    text += ": location data cannot be removed: ";
    text += reason;
    return text;
}

std::vector<engine::PdfPage> pdf_page_list(const std::vector<OutputFile>& outputs) {
    std::vector<engine::PdfPage> pages;
    pages.reserve(outputs.size());
    for (const OutputFile& o : outputs) pages.push_back({o.bytes, o.width, o.height});
    return pages;
}

std::string output_missing_error() { return "internal: output missing"; }

}  // namespace quillory::backend

#include "backend/output_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// From name number `n` on (1 is the plain name); `n` is left at the number to try next for this name:
// after the one taken, or the one that failed, which the next file of the name tries again.
std::expected<WrittenFile, WriteFailure> write_from(const std::filesystem::path& dir, const std::string& stem,
                                                    const std::string& ext, std::span<const std::uint8_t> data,
                                                    std::uint64_t& n) {
    for (;; ++n) {
        std::string name = numbered_output_name(stem, n, ext);
        std::filesystem::path path = dir / name;
        Fd file;
        do {
            file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (file.fd < 0 && errno == EINTR);
        if (file.fd < 0) {
            int err = errno;
            if (err == EEXIST) continue;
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
        ++n;
        return WrittenFile{std::move(name), data.size()};
    }
}

}  // namespace

std::expected<WrittenFile, WriteFailure> write_new_file(const std::filesystem::path& dir, const std::string& stem,
                                                        const std::string& ext, std::span<const std::uint8_t> data) {
    std::uint64_t n = 1;
    return write_from(dir, stem, ext, data, n);
}

std::expected<WrittenFile, WriteFailure> OutputFolder::write_new_file(const std::string& stem, const std::string& ext,
                                                                      std::span<const std::uint8_t> data) {
    std::uint64_t& n = next_number_.try_emplace({stem, ext}, 1).first->second;
    return write_from(dir_, stem, ext, data, n);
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

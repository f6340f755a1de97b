// Reads a whole file into memory with one allocation.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_descriptor.hpp"
#include "quillory/engine/decode.hpp"

namespace quillory::engine {

namespace {

std::string os_error(const std::filesystem::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

}  // namespace

namespace {

// Makes out longer, by doubling but never past one byte beyond the limit (enough to tell that a file
// passes it), with a capacity set by reserve alone so the vector's own growth rule never overshoots.
void grow(Bytes& out, std::size_t limit) {
    const std::size_t bound = limit == SIZE_MAX ? limit : limit + 1;
    std::size_t n = std::min(std::max<std::size_t>(out.size() * 2, 64 * 1024), bound);
    if (n <= out.size()) n = out.size() + 1;
    out.reserve(n);
    out.resize(n);
}

}  // namespace

int read_to_end(int fd, Bytes& out, std::size_t used, std::size_t limit) {
    const std::size_t stated = out.size();
    for (;;) {
        if (used > limit) return EFBIG;
        if (used == out.size()) {
            if (used == stated) {
                // Exactly the stated size read: probe once more without growing first.
                std::uint8_t probe;
                ssize_t m;
                do m = ::read(fd, &probe, 1);
                while (m < 0 && errno == EINTR);
                if (m < 0) return errno;
                if (m == 0) break;
                grow(out, limit);
                out[used++] = probe;
                continue;
            }
            grow(out, limit);
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return EFBIG;
    out.resize(used);
    return 0;
}

std::expected<RegularFile, std::string> open_regular_file(const std::filesystem::path& path) {
    return open_regular_file_at(AT_FDCWD, path.c_str(), path);
}

std::expected<RegularFile, std::string> open_regular_file_at(int dir_fd, const char* name,
                                                             const std::filesystem::path& path) {
    // The C interface would read such a path only up to the NUL: another file.
    if (path.native().find('\0') != std::string::npos) return std::unexpected(os_error(path, EINVAL));
    RegularFile file{Fd{::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)}};
    if (file.fd.fd < 0) return std::unexpected(os_error(path, errno));
    struct stat st {};
    if (::fstat(file.fd.fd, &st) != 0) return std::unexpected(os_error(path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(path.string() + ": not a regular file");
    // Non-blocking was only for the open; reads of the regular file should wait for slow storage.
    const int flags = ::fcntl(file.fd.fd, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd.fd, F_SETFL, flags & ~O_NONBLOCK);
    file.size = st.st_size;
    return file;
}

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    try {
        Bytes out(file->size > 0 ? static_cast<std::size_t>(file->size) : 0);
        if (const int err = read_to_end(file->fd.fd, out, 0); err != 0) return std::unexpected(os_error(path, err));
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(os_error(path, ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(os_error(path, ENOMEM));
    }
}

std::expected<Bytes, std::string> read_file_head(const std::filesystem::path& path, std::size_t count) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    Bytes out(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(file->fd.fd, out.data() + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(path, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace quillory::engine

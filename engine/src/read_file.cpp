// Reads a whole file into memory with one allocation.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <new>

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

int read_to_end(int fd, Bytes& out, std::size_t used) {
    const std::size_t stated = out.size();
    for (;;) {
        if (used == out.size()) {
            if (used == stated) {
                // Exactly the stated size read: probe once more without growing first.
                std::uint8_t probe;
                ssize_t m;
                do m = ::read(fd, &probe, 1);
                while (m < 0 && errno == EINTR);
                if (m < 0) return errno;
                if (m == 0) break;
                out.push_back(probe);
                ++used;
                continue;
            }
            out.resize(std::max<std::size_t>(out.size() * 2, 64 * 1024));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return 0;
}

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(os_error(path, errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(path, EISDIR));
    try {
        Bytes out(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
        if (const int err = read_to_end(f.fd, out, 0); err != 0) return std::unexpected(os_error(path, err));
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(os_error(path, ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(os_error(path, ENOMEM));
    }
}

}  // namespace quillory::engine

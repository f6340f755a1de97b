// Reads a whole file into memory with one allocation.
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

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(os_error(path, errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(path, EISDIR));
    try {
        Bytes out;
        // The size is a hint only: the file may grow or shrink while it is read.
        std::size_t cap = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
        out.resize(cap > 0 ? cap : 64 * 1024);
        std::size_t used = 0;
        for (;;) {
            if (used == out.size()) out.resize(out.size() * 2);
            ssize_t n = ::read(f.fd, out.data() + used, out.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error(path, errno));
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
            // Exactly the stated size read: probe once more without growing first.
            if (used == out.size() && used == cap) {
                std::uint8_t probe;
                ssize_t m;
                do m = ::read(f.fd, &probe, 1);
                while (m < 0 && errno == EINTR);
                if (m < 0) return std::unexpected(os_error(path, errno));
                if (m == 0) break;
                out.push_back(probe);
                ++used;
            }
        }
        out.resize(used);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(os_error(path, ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(os_error(path, ENOMEM));
    }
}

}  // namespace quillory::engine

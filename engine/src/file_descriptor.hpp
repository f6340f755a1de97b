// Files read through a descriptor: its owner, opening only regular files, and reading to the end.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// Closes the descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int d = -1) : fd(d) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct RegularFile {
    Fd fd;
    off_t size = 0;  // as stated when opened: a hint, the file may change while it is read
};

// Opens a regular file for reading. The open never waits (a FIFO without a writer, a device), and the
// type is judged on the opened descriptor, so a path swapped for a FIFO after a check is still refused.
// Errors are "{path}: {cause}": the OS error text, or "not a regular file".
std::expected<RegularFile, std::string> open_regular_file(const std::filesystem::path& path);
// The same for `name` relative to the open folder dir_fd (AT_FDCWD: the working folder); `path` is
// what error texts show.
std::expected<RegularFile, std::string> open_regular_file_at(int dir_fd, const char* name,
                                                             const std::filesystem::path& path);

// Reads fd to its end into out after the first `used` bytes, then trims out to what was read.
// out.size() on entry is the expected total (a hint: the file may grow or shrink meanwhile); a file
// of exactly that size is read without growing the buffer. Returns 0, the errno of a failed read, or
// EFBIG for a file of more than `limit` bytes, for which out grows to at most limit + 1 bytes;
// allocation failures throw.
int read_to_end(int fd, Bytes& out, std::size_t used, std::size_t limit = SIZE_MAX);

}  // namespace quillory::engine

// Files read through a descriptor: its owner, and reading to the end.
#pragma once

#include <unistd.h>

#include <cstddef>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// Closes the descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads fd to its end into out after the first `used` bytes, then trims out to what was read.
// out.size() on entry is the expected total (a hint: the file may grow or shrink meanwhile); a file
// of exactly that size is read without growing the buffer. Returns 0 or the errno of a failed read;
// allocation failures throw.
int read_to_end(int fd, Bytes& out, std::size_t used);

}  // namespace quillory::engine

// Owner of one open file descriptor, closed when it goes out of scope.
#pragma once

#include <unistd.h>

namespace quillory::engine {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace quillory::engine

#include "file_probe.hpp"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "file_descriptor.hpp"
#include "quillory/engine/intake.hpp"

namespace quillory::engine {
namespace {

// Reads until `want` bytes are in `out` or the end of the file; false on a read error.
bool read_into(int fd, std::uint8_t* out, std::size_t want, std::size_t& got) {
    got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, out + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<ProbedFile> probe_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    const Fd& f = file->fd;

    std::uint8_t head[12];
    std::size_t got = 0;
    if (!read_into(f.fd, head, sizeof head, got)) return std::nullopt;

    ProbedFile out;
    out.kind = sniff_kind({head, got});
    if (!is_photo_kind(out.kind) && out.kind != MediaKind::Zip) return out;

    try {
        // The size is a hint: the file may grow or shrink while it is read.
        std::size_t capacity = file->size > 0 ? static_cast<std::size_t>(file->size) : 0;
        if (capacity < got) capacity = got;
        out.bytes.resize(capacity);
        std::copy(head, head + got, out.bytes.begin());
        if (got < sizeof head) out.bytes.resize(got);  // the end is already reached
        else if (read_to_end(f.fd, out.bytes, got) != 0) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace quillory::engine

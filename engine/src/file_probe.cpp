#include "file_probe.hpp"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "pixel_count_hint.hpp"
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

// Whether a decode of this many pixels is refused whatever their type: the limit is passed even at one
// byte a pixel.
bool beyond_any_decode(std::uint64_t pixels) { return pixels > kMaxDecodedBytes; }

}  // namespace

std::optional<ProbedFile> probe_file(RegularFile file, std::uint64_t max_photo_bytes) {
    const int fd = file.fd.fd;
    std::uint8_t head[12];
    std::size_t got = 0;
    if (!read_into(fd, head, sizeof head, got)) return std::nullopt;

    ProbedFile out;
    out.kind = sniff_kind({head, got});
    if (!is_photo_kind(out.kind) && out.kind != MediaKind::Zip) return out;

    std::size_t limit = SIZE_MAX;
    if (is_photo_kind(out.kind)) {
        // Whatever follows, a photo that its header or its size rules out is not read for its hash.
        if (file.size < 0 || static_cast<std::uint64_t>(file.size) > max_photo_bytes) return std::nullopt;
        if (const auto pixels = stored_pixel_count(fd); pixels && beyond_any_decode(*pixels)) return std::nullopt;
        if (::lseek(fd, static_cast<off_t>(got), SEEK_SET) != static_cast<off_t>(got)) return std::nullopt;
        limit = static_cast<std::size_t>(std::min<std::uint64_t>(max_photo_bytes, SIZE_MAX));
    }

    try {
        // The size is a hint: the file may grow or shrink while it is read.
        std::size_t capacity = file.size > 0 ? static_cast<std::size_t>(file.size) : 0;
        if (capacity < got) capacity = got;
        out.bytes.resize(capacity);
        std::copy(head, head + got, out.bytes.begin());
        if (got < sizeof head) out.bytes.resize(got);  // the end is already reached
        else if (read_to_end(fd, out.bytes, got, limit) != 0) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace quillory::engine

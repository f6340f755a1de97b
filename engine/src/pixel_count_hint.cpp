/*
 * Reads a photo's stored width and height from its header, without decoding, and returns their
 * product, or none on any failure. Files are opened as regular files only and wrapped in a stdio
 * stream. count_of looks at the first 64 bytes to pick a format. It computes PNG, WebP and BMP
 * sizes from those bytes, or rewinds and hands the stream to the JPEG marker walk, libtiff or
 * libheif. Every parser yields either a nonzero product or none, never a zero count.
 */
#include "pixel_count_hint.hpp"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "file_descriptor.hpp"

namespace quillory::engine {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Regular files only, opened without waiting: a photo swapped for a FIFO must not hold an export.
File open(const std::filesystem::path& path) {
    // The open is non-blocking and refuses anything that is not a regular file, so a FIFO or
    // device cannot stall this call.
    auto file = open_regular_file(path);
    if (!file) return File(nullptr, &std::fclose);
    File f(::fdopen(file->fd.fd, "rb"), &std::fclose);
    if (f) file->fd.fd = -1;  // the stream closes it now
    return f;
}

std::optional<std::uint64_t> jpeg_count(std::FILE* f) {
    auto byte = [&]() -> int { return std::fgetc(f); };
    // A JPEG must start with the start-of-image marker FF D8; anything else is refused before any
    // seeking.
    if (byte() != 0xFF || byte() != 0xD8) return std::nullopt;
    // The cap of 4096 segments bounds the walk on a file made of endless small segments.
    for (int segments = 0; segments < 4096; ++segments) {
        int c = byte();
        if (c != 0xFF) return std::nullopt;
        while (c == 0xFF) c = byte();  // fill bytes
        if (c == EOF) return std::nullopt;
        // These markers stand alone with no length field, so the walk moves straight to the next
        // marker.
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // no length
        if (c == 0xD9 || c == 0xDA) return std::nullopt;     // end, or a scan before any frame header
        const int hi = byte(), lo = byte();
        if (lo == EOF || hi == EOF) return std::nullopt;
        // The big-endian length counts its own two bytes, hence a minimum of 2 and the skip of len
        // - 2 below.
        const long len = hi << 8 | lo;
        if (len < 2) return std::nullopt;
        // Start-of-frame markers C0 to CF, less C4, C8 and CC, which share the range but carry no
        // frame size.
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (frame) {
            int v[5];
            for (int& x : v) x = byte();
            // Once the stream reaches its end, each later fgetc also gives EOF, so checking the
            // last of the five bytes covers them all.
            if (v[4] == EOF) return std::nullopt;
            // v[0] is the sample precision. For bytes 08 01 E0 02 80, height is 480, width is 640
            // and the count is 307200.
            const std::uint64_t height = static_cast<std::uint64_t>(v[1] << 8 | v[2]);
            const std::uint64_t width = static_cast<std::uint64_t>(v[3] << 8 | v[4]);
            if (width == 0 || height == 0) return std::nullopt;
            return width * height;
        }
        // Skips the body of a segment that holds no frame size, such as an APPn or a table.
        if (std::fseek(f, len - 2, SEEK_CUR) != 0) return std::nullopt;
    }
    return std::nullopt;
}

// Both factors come from 32-bit fields, so the product cannot overflow 64 bits; a zero side gives
// none.
std::optional<std::uint64_t> product(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return w * h;
}

// Returning nonzero drops libtiff's error and warning text instead of printing it.
extern "C" int quiet_tiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff reads only the header and the first directory here, from its own copy of the descriptor of the
// regular file already open (it closes that copy).
std::optional<std::uint64_t> tiff_count(std::FILE* f) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!opts) return std::nullopt;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quiet_tiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quiet_tiff, nullptr);
    // Only the first directory's size fields are wanted: no block larger than a header needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), 16 << 20);
    // The duplicate lets TIFFClose close its own descriptor while the stream keeps the original.
    // It shares the file offset, so the rewind also moves the stream's position.
    const int fd = ::dup(::fileno(f));
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    TIFF* raw = TIFFFdOpenExt(fd, "header", "rD", opts.get());
    // On a failed open, the duplicate is still ours to close.
    if (!raw) {
        ::close(fd);
        return std::nullopt;
    }
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(raw, &TIFFClose);
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        return std::nullopt;
    return product(w, h);
}

// libheif reading the open regular file through the stream.
extern "C" {
std::int64_t heif_position(void* user) { return ::ftello(static_cast<std::FILE*>(user)); }
int heif_read(void* data, std::size_t size, void* user) {
    // Only a full read counts as success; a short read ends libheif's parse with an error.
    return std::fread(data, 1, size, static_cast<std::FILE*>(user)) == size ? 0 : -1;
}
int heif_seek(std::int64_t position, void* user) {
    return ::fseeko(static_cast<std::FILE*>(user), static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : -1;
}
heif_reader_grow_status heif_wait(std::int64_t target_size, void* user) {
    struct stat st {};
    // The file is regular and is not waited on, so a size past its current end is reported as
    // beyond the end and never awaited.
    if (::fstat(::fileno(static_cast<std::FILE*>(user)), &st) != 0) return heif_reader_grow_status_size_beyond_eof;
    return target_size <= st.st_size ? heif_reader_grow_status_size_reached : heif_reader_grow_status_size_beyond_eof;
}
}

// libheif parses the container only; nothing is decoded.
std::optional<std::uint64_t> heif_count(std::FILE* f) {
    // count_of has already read the first 64 bytes, so the container is parsed again from the
    // start.
    if (std::fseek(f, 0, SEEK_SET) != 0) return std::nullopt;
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = heif_position;
    reader.read = heif_read;
    reader.seek = heif_seek;
    reader.wait_for_file_size = heif_wait;
    heif_init_params params{};
    // Every heif_init here is matched by the heif_deinit below, on success and on failure alike.
    heif_init(&params);
    std::optional<std::uint64_t> count;
    if (heif_context* ctx = heif_context_alloc()) {
        heif_image_handle* handle = nullptr;
        if (heif_context_read_from_reader(ctx, &reader, f, nullptr).code == heif_error_Ok &&
            heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
            const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
            if (w > 0 && h > 0) count = product(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
            heif_image_handle_release(handle);
        }
        heif_context_free(ctx);
    }
    heif_deinit();
    return count;
}

// Declared here so the public functions below can call it before its definition.
std::optional<std::uint64_t> count_of(std::FILE* f);

}  // namespace

std::optional<std::uint64_t> jpeg_pixel_count(const std::filesystem::path& path) {
    const File f = open(path);
    if (!f) return std::nullopt;
    return jpeg_count(f.get());
}

std::optional<std::uint64_t> stored_pixel_count(const std::filesystem::path& path) {
    const File f = open(path);
    if (!f) return std::nullopt;
    return count_of(f.get());
}

std::optional<std::uint64_t> stored_pixel_count(int fd) {
    // The copy lets fclose close the stream without closing the caller's descriptor. It shares the
    // offset, which is why the caller's offset is left anywhere.
    const int copy = ::dup(fd);
    if (copy < 0) return std::nullopt;
    File f(::fdopen(copy, "rb"), &std::fclose);
    if (!f) {
        ::close(copy);
        return std::nullopt;
    }
    // The header is read from the file's start whatever offset the descriptor had.
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) return std::nullopt;
    return count_of(f.get());
}

namespace {

std::optional<std::uint64_t> count_of(std::FILE* f) {
    // The buffer is zeroed, so a short file leaves zeros past got; each check below first demands
    // enough bytes.
    unsigned char head[64] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    static constexpr unsigned char kPng[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The 8-byte signature, then an IHDR chunk of length 13, which holds width at 16 and height at
    // 20, both big-endian.
    if (got >= 24 && std::equal(std::begin(kPng), std::end(kPng), head)) {
        auto be32 = [&](int at) {
            return std::uint64_t{head[at]} << 24 | std::uint64_t{head[at + 1]} << 16 | std::uint64_t{head[at + 2]} << 8 |
                   head[at + 3];
        };
        // For example, 00 00 07 80 and 00 00 04 38 give 1920 by 1080, so 2073600.
        const std::uint64_t n = be32(16) * be32(20);
        if (n == 0) return std::nullopt;
        return n;
    }
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        // The JPEG walk expects to start at the FF D8 marker, which the 64-byte read has passed.
        if (std::fseek(f, 0, SEEK_SET) != 0) return std::nullopt;
        return jpeg_count(f);
    }
    if (got >= 12 && std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "WEBP")) {
        int w = 0, h = 0;  // the canvas size is in the first 30 bytes
        // WebPGetInfo fails when the 64 bytes do not hold a canvas header it can parse.
        if (!WebPGetInfo(head, got, &w, &h)) return std::nullopt;
        return product(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    }
    if (got >= 26 && head[0] == 'B' && head[1] == 'M') {
        auto le32 = [&](int at) {
            return static_cast<std::int32_t>(std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8 |
                                             std::uint32_t{head[at + 2]} << 16 | std::uint32_t{head[at + 3]} << 24);
        };
        // Widened to 64 bits, so negating the lowest 32-bit value does not overflow.
        const std::int64_t w = le32(18), h = le32(22);  // a negative height stores rows top down
        return product(static_cast<std::uint64_t>(w < 0 ? -w : w), static_cast<std::uint64_t>(h < 0 ? -h : h));
    }
    // Little-endian "II" then 42, or big-endian "MM" then 42, as the TIFF header's byte order.
    if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
        return tiff_count(f);
    // Any file with an ftyp box at offset 4 goes to libheif, which returns none for a brand it
    // cannot read.
    if (got >= 12 && std::equal(head + 4, head + 8, "ftyp")) return heif_count(f);
    return std::nullopt;
}

}  // namespace

}  // namespace quillory::engine

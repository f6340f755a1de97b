// Lossy WebP through libwebp; EXIF added as an "EXIF" chunk announced by a leading "VP8X" chunk.
#include <cstring>
#include <memory>
#include <vector>

#include <webp/encode.h>

#include "encode_common.hpp"

namespace quillory::engine {
namespace {

// This is the ABI version passed to libwebp's Internal init functions, which return false when it
// does not match the linked library.
constexpr int kEncoderAbi = 0x209;
// WebP's VP8 header stores each side in 14 bits, so 16383 is the largest side it can hold.
constexpr std::uint32_t kMaxSide = 16383;

// Frees the picture's pixel buffers on every return once the picture is initialised.
struct PictureOwner {
    WebPPicture* p;
    ~PictureOwner() { WebPPictureFree(p); }
};
// Releases the encoded bytes; `out` copies them first, before this destructor runs at function
// exit.
struct WriterOwner {
    WebPMemoryWriter* w;
    ~WriterOwner() { WebPMemoryWriterClear(w); }
};

// Reads little-endian regardless of host byte order.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct Chunk {
    std::uint32_t fourcc_at;  // offset of the chunk header in the file
    std::uint32_t size;
};

// RIFF chunks are padded to an even size with one zero byte that the size field does not count.
void put_chunk(Bytes& out, const char* fourcc, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), fourcc, fourcc + 4);
    put_u32le(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), data, data + size);
    if (size % 2 != 0) out.push_back(0);
}

void put_u24le(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
}

// The file with its EXIF chunks replaced by `exif`, or the file unchanged when it cannot be read back.
Bytes with_exif(Bytes webp, const Bytes& exif) {
    if (webp.size() < 12 || std::memcmp(webp.data(), "RIFF", 4) != 0 || std::memcmp(webp.data() + 8, "WEBP", 4) != 0)
        return webp;
    std::vector<Chunk> chunks;
    std::size_t pos = 12;
    // The walk is limited to the RIFF size (+8 for "RIFF" and the size field) or to the file,
    // whichever ends first.
    const std::size_t end = std::min<std::size_t>(webp.size(), std::size_t{le32(webp.data() + 4)} + 8);
    while (pos + 8 <= end) {
        const std::uint32_t size = le32(webp.data() + pos + 4);
        // A chunk running past the end makes the file unreadable here, so it is returned
        // unchanged.
        if (size > end - pos - 8) return webp;
        chunks.push_back({static_cast<std::uint32_t>(pos), size});
        pos += 8 + std::size_t{size} + (size & 1);
    }
    std::uint32_t canvas_w = 0, canvas_h = 0;
    const std::uint8_t* vp8x = nullptr;
    for (const Chunk& c : chunks) {
        const std::uint8_t* d = webp.data() + c.fourcc_at + 8;
        if (std::memcmp(d - 8, "VP8X", 4) == 0 && c.size >= 10) vp8x = d;
        // Only the first "VP8 " chunk supplies the canvas size; after the key-frame start code,
        // width and height are 14-bit fields whose top two bits are a scale and are masked off.
        if (std::memcmp(d - 8, "VP8 ", 4) == 0 && c.size >= 10 && canvas_w == 0) {
            if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return webp;
            canvas_w = (d[6] | std::uint32_t{d[7]} << 8) & 0x3FFF;
            canvas_h = (d[8] | std::uint32_t{d[9]} << 8) & 0x3FFF;
        }
    }
    // Without a VP8X chunk or a canvas size, no VP8X header can be built, so the file is returned
    // unchanged.
    if (vp8x == nullptr && (canvas_w == 0 || canvas_h == 0)) return webp;

    Bytes out;
    out.reserve(webp.size() + exif.size() + 32);
    out.insert(out.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'});
    Bytes header;
    if (vp8x != nullptr) {
        header.assign(vp8x, vp8x + 10);
        // Sets the VP8X flag bit that announces an EXIF chunk, keeping the other flags and the
        // canvas size.
        header[0] |= 0x08;
    } else {
        // The flags byte with only EXIF set, three reserved bytes, then width - 1 and height - 1
        // in 24 bits each, 10 bytes in all.
        header = {0x08, 0, 0, 0};
        put_u24le(header, canvas_w - 1);
        put_u24le(header, canvas_h - 1);
    }
    put_chunk(out, "VP8X", header.data(), header.size());
    for (const Chunk& c : chunks) {
        const std::uint8_t* h = webp.data() + c.fourcc_at;
        // Old EXIF and VP8X chunks are skipped: VP8X is written first above and the new EXIF last
        // below. All other chunks keep their order.
        if (std::memcmp(h, "EXIF", 4) == 0 || std::memcmp(h, "VP8X", 4) == 0) continue;
        put_chunk(out, reinterpret_cast<const char*>(h), h + 8, c.size);
    }
    put_chunk(out, "EXIF", exif.data(), exif.size());
    // The RIFF size counts everything after its own field, hence -8.
    const std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);  // little-endian host
    return out;
}

}  // namespace

std::expected<Bytes, std::string> encode_rgb_webp(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, std::uint8_t quality, const Bytes* exif) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || rgb.size() < std::size_t{width} * height * 3)
        return std::unexpected(beyond_format("WebP", width, height));
    WebPConfig config;
    if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, kEncoderAbi))
        return std::unexpected(std::string("WebP encoder version mismatch"));
    config.lossless = 0;
    // Quality above 100 is clamped to 100; the preset's 75 is only a starting value.
    config.quality = static_cast<float>(quality > 100 ? 100 : quality);
    config.alpha_compression = 1;
    if (!WebPValidateConfig(&config)) return std::unexpected(std::string("WebP configuration rejected"));

    WebPPicture picture;
    if (!WebPPictureInitInternal(&picture, kEncoderAbi)) return std::unexpected(std::string("WebP encoder version mismatch"));
    PictureOwner picture_owner{&picture};
    // Importing into ARGB here makes libwebp allocate and convert the pixels; the stride is `width
    // * 3`, which fits an int because width ≤ 16383.
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (!WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width * 3)))
        return std::unexpected(std::string("out of memory while encoding WebP"));

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    WriterOwner writer_owner{&writer};
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        return std::unexpected(std::string("WebP encoding failed (error ") + std::to_string(picture.error_code) + ")");
    try {
        Bytes out(writer.mem, writer.mem + writer.size);
        // The EXIF size is bounded against the encoded size before splicing; with_exif may return
        // the bytes unchanged.
        if (exif != nullptr && exif->size() <= 0xFFFFFFF0u - out.size()) out = with_exif(std::move(out), *exif);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while encoding WebP"));
    }
}

}  // namespace quillory::engine

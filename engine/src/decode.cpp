// load_photo and decode_native: the file read once, metadata from the same buffer, pixels by content.
#include <cstring>
#include <string>
#include <new>

#include <sys/mman.h>

#include "decode_formats.hpp"
#include "exif_raw.hpp"
#include "heic_internal.hpp"
#include "pixel_convert.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/intake.hpp"

namespace quillory::engine {

namespace codec {

// Signatures are tried in order, and each comparison first checks that the input is long enough,
// so a short or empty buffer yields Unknown rather than a read past its end.
Format guess_format(std::span<const std::uint8_t> b) {
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n")) return Format::Png;
    // Bytes 4 to 7 of a RIFF file are its chunk size and are not checked; only the tags at offsets
    // 0 and 8 decide.
    if (starts("RIFF") && starts("WEBP", 8)) return Format::WebP;
    // The length 4 is given explicitly because these signatures hold a NUL byte, where a view
    // built from the bare literal would stop: "MM\0*" would shrink to two bytes.
    if (starts(std::string_view{"II*\0", 4}) || starts(std::string_view{"MM\0*", 4})) return Format::Tiff;
    if (starts("BM")) return Format::Bmp;
    // An ISO base media file starts with a 4-byte box size and then the box type, so "ftyp" is
    // looked for at offset 4.
    if (starts("ftyp", 4)) return Format::Heif;
    return Format::Unknown;
}

std::optional<std::string> check_size(std::uint64_t w, std::uint64_t h, std::uint64_t pixel_bytes) {
    // Each factor is below 2^32 and pixel_bytes at most 8, so overflow needs a guard only on the product.
    std::uint64_t area = w * h;
    // A wrapped product shows up as area / h differing from w; a zero height leaves area 0 and
    // never counts as over. The max with 1 keeps a pixel_bytes of 0 from dividing by zero.
    bool over = (h != 0 && area / h != w) || area > kMaxDecodedBytes / std::max<std::uint64_t>(pixel_bytes, 1);
    if (!over) return std::nullopt;
    return "image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels needs more than the " +
           std::to_string(kMaxDecodedBytes) + "-byte limit for one decoded image";
}

void size_pixel_buffer(Bytes& buffer, std::size_t bytes) {
    constexpr std::size_t kHuge = 2 * 1024 * 1024;
    // Only requests of 8 MiB or more get fresh storage, and only when the buffer cannot already
    // hold them; a buffer that is big enough is reused as it is.
    if (bytes >= 4 * kHuge && buffer.capacity() < bytes) {
        Bytes fresh;
        fresh.reserve(bytes);
        // The advised range is cut down to whole 2 MiB pages inside the allocation: start rounded
        // up, end rounded down. With data at 0x10000100 and 10 MiB, start is 0x10200000 and end is
        // 0x10A00000, so 8 MiB is advised. madvise's result is ignored, since it is only advice.
        auto start = (reinterpret_cast<std::uintptr_t>(fresh.data()) + kHuge - 1) & ~(kHuge - 1);
        auto end = (reinterpret_cast<std::uintptr_t>(fresh.data()) + bytes) & ~(kHuge - 1);
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        buffer.swap(fresh);
    }
    buffer.resize(bytes);
}

}  // namespace codec

namespace {

// Sets IFD0's Orientation to 1 where the entry and its value bytes lie inside the block.
void reset_orientation(Bytes& block) {
    // The header gives the byte order used for the write. Offset 8 of a 12-byte IFD entry is its
    // value field, where a SHORT value sits first.
    auto h = exif_raw::read_header(block);
    if (!h) return;
    auto e = find_ifd_entry(block, IfdLocation::first(), kTagOrientation);
    if (!e || !exif_raw::inside(block, *e + 8, 2)) return;
    exif_raw::put16(block, *e + 8, h->little, 1);
}

std::string path_error(const std::filesystem::path& path, std::string_view cause) {
    return path.string() + ": " + std::string(cause);
}

// The HEIF picture as 8-bit RGB, already upright (libheif applies the file's transformations).
std::expected<Image, std::string> heic_image(std::span<const std::uint8_t> bytes) {
    auto pic = decode_heic(bytes);
    if (!pic) return std::unexpected(std::move(pic.error()));
    if (!heic_buffer_fits(*pic)) return std::unexpected(std::string("heic: bad pixel buffer"));
    pic->rgb.resize(std::size_t{pic->width} * 3 * pic->height);
    Image image;
    image.width = pic->width;
    image.height = pic->height;
    image.data = std::move(pic->rgb);
    return image;
}

}  // namespace

// Returns false only for HEIC, whose pixels come from libheif already turned upright, so the Exif
// orientation must not be applied a second time.
bool orientation_applies(MediaKind kind) { return kind != MediaKind::Heic; }

// The decoder is chosen from the content's signature, not the file name. Allocation failures from
// any decoder, thrown as bad_alloc or length_error, come back as an "out of memory" error instead
// of leaving the function.
std::expected<NativeImage, std::string> decode_native(std::span<const std::uint8_t> bytes,
                                                      const std::filesystem::path& path,
                                                      const ImageDecodeOptions& options) {
    try {
        codec::Result r;
        switch (codec::guess_format(bytes)) {
            case codec::Format::Jpeg: r = codec::decode_jpeg(bytes, options); break;
            case codec::Format::Png: r = codec::decode_png(bytes); break;
            case codec::Format::WebP: r = codec::decode_webp(bytes); break;
            case codec::Format::Tiff: r = codec::decode_tiff(bytes); break;
            case codec::Format::Bmp: r = codec::decode_bmp(bytes); break;
            // HEIF is never reduced, so its full size is the size of the picture returned; its
            // error text is passed on as decode_heic or heic_image gave it.
            case codec::Format::Heif: {
                auto image = heic_image(bytes);
                if (!image) return std::unexpected(std::move(image.error()));
                NativeImage out;
                out.full_width = image->width;
                out.full_height = image->height;
                out.image = std::move(*image);
                return out;
            }
            case codec::Format::Unknown: return std::unexpected(path_error(path, "unsupported image format"));
        }
        // The per-format decoders return the cause alone, so the path is put in front of it here.
        if (!r) return std::unexpected(path_error(path, r.error()));
        return r;
    } catch (const std::bad_alloc&) {
        return std::unexpected(path_error(path, "out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(path_error(path, "out of memory"));
    }
}

std::expected<DecodedPhoto, std::string> load_photo(const std::filesystem::path& path) {
    auto file = read_whole_file(path);
    if (!file) return std::unexpected(file.error());
    const Bytes& bytes = *file;
    try {
        // The file is sniffed once. The Exif block, date and orientation all come from the same
        // buffer the pixels are decoded from, so the file is never read twice.
        MediaKind kind = sniff_kind(bytes);
        DecodedPhoto photo;
        if (kind != MediaKind::Heic) photo.exif = extract_jpeg_exif(bytes);
        photo.date_taken = read_date_taken(bytes, photo.exif);
        // is_jpeg is decided from the three signature bytes alone, separately from the kind that
        // sniff_kind returned.
        photo.is_jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
        std::uint16_t orientation = read_orientation(bytes, photo.exif);
        photo.file_size = bytes.size();

        Image image;
        if (kind == MediaKind::Heic) {
            auto heic = heic_image(bytes);
            if (!heic) return std::unexpected(std::move(heic.error()));
            image = std::move(*heic);
        } else {
            auto native = decode_native(bytes, path);
            if (!native) return std::unexpected(native.error());
            image.width = native->image.width;
            image.height = native->image.height;
            image.data = to_rgb8(std::move(native->image));
            // A picture with zero width or height may have no pixels, but a non-empty one without
            // them is treated as a decoder failure.
            if (image.data.empty() && image.width != 0 && image.height != 0)
                return std::unexpected(path_error(path, "decoder returned no pixels"));
        }
        // Freeing the file's bytes before the picture is rotated keeps them from being held
        // alongside both the unrotated and rotated copies.
        Bytes().swap(*file);  // the source bytes are no longer needed

        if (orientation != 1 && orientation_applies(kind)) {
            image = apply_orientation(std::move(image), orientation);
            // Once the pixels are turned upright, the stored tag is set to 1 so that a viewer
            // reading the kept Exif does not rotate the output again.
            if (photo.exif) reset_orientation(*photo.exif);
        }
        // The size is taken from the oriented picture, not the decoder's, so it describes the
        // pixels that are stored.
        photo.width = image.width;
        photo.height = image.height;
        photo.pixels = std::move(image.data);
        photo.source_path = path;
        return photo;
    } catch (const std::bad_alloc&) {
        return std::unexpected(path_error(path, "out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(path_error(path, "out of memory"));
    }
}

}  // namespace quillory::engine

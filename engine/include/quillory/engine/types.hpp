// Records shared by the engine's operations and its callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::engine {

using Bytes = std::vector<std::uint8_t>;

// A file's kind from its first bytes. Codes 0 to 5 are the photo kinds.
enum class MediaKind : std::uint8_t { Jpeg = 0, Png = 1, WebP = 2, Heic = 3, Tiff = 4, Bmp = 5, Video = 6, Zip = 7, Other = 8 };

constexpr bool is_photo_kind(MediaKind k) { return static_cast<std::uint8_t>(k) <= 5; }

constexpr std::string_view media_kind_name(MediaKind k) {
    switch (k) {
        case MediaKind::Jpeg: return "Jpeg";
        case MediaKind::Png: return "Png";
        case MediaKind::WebP: return "WebP";
        case MediaKind::Heic: return "Heic";
        case MediaKind::Tiff: return "Tiff";
        case MediaKind::Bmp: return "Bmp";
        case MediaKind::Video: return "Video";
        case MediaKind::Zip: return "Zip";
        case MediaKind::Other: return "Other";
    }
    return "Other";
}

// Output type codes. 255 is the answer of parse_output_format for an unknown name
// and is never handed to an encoder (callers use Jpeg instead).
enum class OutputFormat : std::uint8_t { Jpeg = 0, Webp = 1, Png = 2, Tiff = 3, Bmp = 4, Gif = 5, Unknown = 255 };

// An in-memory image of any pixel type: 1 to 4 interleaved channels of 8- or 16-bit
// samples (16-bit samples in native byte order), rows top to bottom, packed.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 3;
    std::uint8_t bytes_per_sample = 1;
    Bytes data;

    std::size_t pixel_bytes() const { return std::size_t{channels} * bytes_per_sample; }
    std::size_t row_bytes() const { return pixel_bytes() * width; }
};

// A photo read and decoded to upright 8-bit RGB.
struct DecodedPhoto {
    std::filesystem::path source_path;
    Bytes pixels;  // width * height * 3 bytes, R G B, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<Bytes> exif;  // raw EXIF block of a JPEG source, without the "Exif\0\0" prefix
    std::optional<std::string> date_taken;
    std::uint64_t file_size = 0;
    bool is_jpeg = false;
};

// A complete encoded output file with the pixel size it holds.
struct EncodedImage {
    Bytes bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Largest decoded image the engine agrees to hold in memory.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

}  // namespace quillory::engine

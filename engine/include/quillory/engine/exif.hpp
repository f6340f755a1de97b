// EXIF metadata: date taken, orientation, GPS removal, and the raw IFD walk they share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// Tag numbers used by the engine.
inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagXmpPacket = 700;
inline constexpr std::uint16_t kTagPhotoshop = 34377;
inline constexpr std::uint16_t kTagExifIfd = 34665;
inline constexpr std::uint16_t kTagGpsIfd = 34853;
inline constexpr std::uint16_t kTagDateTimeOriginal = 36867;
inline constexpr std::uint16_t kTagPadding = 0xEA1C;

// Date text of the photo (YYYY-MM-DD HH:MM:SS, "unknown", or the reader's quoted rendering), or none.
// `raw_exif` is what extract_jpeg_exif answered for the same bytes.
std::optional<std::string> read_date_taken(std::span<const std::uint8_t> file,
                                           const std::optional<Bytes>& raw_exif);

// EXIF orientation, always 1 to 8 (absent or out of range reads as 1).
std::uint16_t read_orientation(std::span<const std::uint8_t> file, const std::optional<Bytes>& raw_exif);

// The raw EXIF block of a JPEG file (after the "Exif\0\0" prefix), or none.
std::optional<Bytes> extract_jpeg_exif(std::span<const std::uint8_t> file);

// Blanks the location data of a raw EXIF block in place without changing its length: every GPS directory
// (from IFD0 at any entry, IFD1 and the IFDs chained after it, the Exif, interoperability and sub-IFDs),
// the location properties of XMP packets and of Photoshop resources (their XMP and their EXIF copy) in
// those directories, which readers take as the photo's XMP, everything else in them kept; and the EXIF
// of a thumbnail image. Each GPS pointer becomes a padding entry (tag 0xEA1C). True when changed.
bool strip_gps_in_exif(std::span<std::uint8_t> raw_exif);

// The block holds any location that strip_gps_in_exif removes, or more directories, entries or nested
// EXIF than are walked.
bool exif_has_location(std::span<const std::uint8_t> raw_exif);

// The JPEG with its EXIF GPS data blanked, or the bytes unchanged. The first "Exif\0\0" segment is
// written anew; every other EXIF segment (also behind the other headers readers accept, between the scans
// of a progressive image, or continued over several segments), the EXIF copy in Photoshop resources and
// the GPS records of GoPro data are blanked in place. The same length, but for stray bytes between
// segments (which decoders pass over), which the rewrite leaves out. What follows the image (the
// later images of a multi-picture file, appended images, other data) has the EXIF location of every
// image and block in it blanked in place; the multi-picture index follows any change of the first image.
Bytes strip_gps_in_jpeg(Bytes jpeg);

// The JPEG without the location properties of its XMP (APP1 "http://ns.adobe.com/xap/1.0/\0", its
// extended XMP, and APP1 segments that readers take for XMP), of its Photoshop resources (APP13), of the
// segments between its scans and of what follows the image, each blanked in place, so every offset into those bytes holds; everything else
// in them is kept (a packet that cannot be parsed becomes an empty one). An extended XMP that cannot be
// blanked in place goes, and the multi-picture index follows the first image. Used where a source JPEG
// is copied to the output as is.
Bytes strip_xmp_gps_in_jpeg(Bytes jpeg);

// Why a JPEG still holds location data (a location in any EXIF segment, its XMP, Photoshop data or GoPro
// data, in the segments between its scans, any of them in what follows the image, a video's location
// atoms or keys there) or cannot be checked (segments the editor cannot read, data after the image with
// more EXIF headers than are judged); none when it holds none.
std::optional<std::string> jpeg_location_left(std::span<const std::uint8_t> jpeg);

// Both removal steps, then the check: the JPEG without location data, or why it cannot be made so.
std::expected<Bytes, std::string> remove_location_in_jpeg(Bytes jpeg);

// Why an output file (JPEG, PNG, WebP, TIFF, BMP, GIF or PDF, told by its first bytes) still holds
// location data, or cannot be checked for it; none when it holds none. Each type is walked by its own
// structure and only the parts that may carry metadata are judged: never the pixel data.
std::optional<std::string> output_location_left(std::span<const std::uint8_t> file);

std::string date_colons_to_dashes(std::string_view text);

// Which IFD find_ifd_entry searches: IFD0, or the IFD at an offset from the TIFF header.
struct IfdLocation {
    bool ifd0 = true;
    std::uint32_t offset = 0;
    static IfdLocation first() { return {}; }
    static IfdLocation at(std::uint32_t off) { return {false, off}; }
};

// Position in the block of the first byte of the first entry with `tag` (at most 512 entries looked at).
std::optional<std::size_t> find_ifd_entry(std::span<const std::uint8_t> raw_exif, IfdLocation ifd,
                                          std::uint16_t tag);

}  // namespace quillory::engine

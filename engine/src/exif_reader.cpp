// Date taken and orientation through the EXIF reader (exiv2), with the raw walk behind it: over the
// JPEG block the caller gives, or over the block that the file's own container holds.
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <string>
#include <string_view>
#include <limits>
#include <memory>

#include "exif_container.hpp"
#include "exif_raw.hpp"
#include "exiv2_setup.hpp"
#include "heic_internal.hpp"
#include "quillory/engine/exif.hpp"

namespace quillory::engine {

namespace {

// Only these container types are handed to the reader; for any other type the caller gets no EXIF
// and goes on to the raw walk.
bool known_container(int type) {
    return type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::png ||
           type == Exiv2::ImageType::webp || type == Exiv2::ImageType::bmff;
}

std::unique_ptr<Exiv2::ExifData> parse_container(const Exiv2::byte* data, long size) {
    // Clears this thread's error flag first, so that only errors logged while this file is read
    // count; the log handler ignores XMP and maker-note errors.
    exiv2_setup::begin_watch();
    try {
        auto image = Exiv2::ImageFactory::open(data, size);
        if (!image.get()) return nullptr;
        image->readMetadata();
        if (exiv2_setup::watched_error()) return nullptr;
        // Builds the result from the image's EXIF before the image is released at return; if the
        // reader logged an error, none is returned instead, even when some EXIF was read.
        return std::make_unique<Exiv2::ExifData>(image->exifData());
    } catch (...) {
        return nullptr;
    }
}

// A HEIF the reader cannot take apart itself: hand it the Exif item that libheif finds.
std::unique_ptr<Exiv2::ExifData> parse_heif_item(std::span<const std::uint8_t> file) {
    auto block = heif_exif_block(file);
    // The decoder takes a 32-bit size, so larger items are refused rather than cut short.
    if (!block || block->empty() || block->size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    exiv2_setup::begin_watch();
    try {
        auto exif = std::make_unique<Exiv2::ExifData>();
        Exiv2::ExifParser::decode(*exif, block->data(), static_cast<std::uint32_t>(block->size()));
        if (exiv2_setup::watched_error()) return nullptr;
        return exif;
    } catch (...) {
        return nullptr;
    }
}

// The file's EXIF as the reader sees it, or none when it failed or reported an error.
std::unique_ptr<Exiv2::ExifData> reader_exif(std::span<const std::uint8_t> file) {
    // Installs the log handler, BMFF support and XMP lock once per process; this must run before
    // any watch begins.
    exiv2_setup::prepare();
    // The reader's open takes a long, so sizes past its range and empty files give none.
    if (file.empty() || file.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return nullptr;
    auto data = reinterpret_cast<const Exiv2::byte*>(file.data());
    auto size = static_cast<long>(file.size());
    int type;
    try {
        type = Exiv2::ImageFactory::getType(data, size);
    } catch (...) {
        return nullptr;
    }
    if (!known_container(type)) return nullptr;
    auto exif = parse_container(data, size);
    // Only a BMFF file that yields no EXIF falls back to the Exif item; other types return even an
    // empty result.
    if (type == Exiv2::ImageType::bmff && (!exif || exif->empty())) return parse_heif_item(file);
    return exif;
}

// Splits an ASCII value into its NUL-terminated strings, the way TIFF stores several in one field.
std::vector<std::string_view> ascii_strings(std::string_view raw) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto nul = raw.find('\0', start);
        if (nul == std::string_view::npos) {
            out.push_back(raw.substr(start));
            break;
        }
        out.push_back(raw.substr(start, nul - start));
        start = nul + 1;
    }
    // One trailing empty piece is dropped, so "a\0" gives {"a"} and an empty value gives no
    // strings, while "a\0\0" still gives {"a", ""}.
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Each string in double quotes, joined by ", "; quote and backslash get a backslash, and bytes
// outside printable ASCII become \x and two lowercase hex digits, so byte 0x1F prints as \x1f.
std::string quoted_ascii(const std::vector<std::string_view>& strings) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char ch : strings[i]) {
            auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c < 0x20 || c > 0x7E) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
        out += '"';
    }
    return out;
}

}  // namespace

// The display text of a DateTimeOriginal value given as its ASCII bytes.
std::string date_display_text(std::string_view raw) {
    auto strings = ascii_strings(raw);
    if (!strings.empty()) {
        std::string_view s = strings.front();
        // The first string must start with the 19-character "YYYY:MM:DD HH:MM:SS" layout;
        // characters after the 19th are dropped.
        if (s.size() >= 19) {
            bool date = true;
            for (std::size_t i = 0; i < 19 && date; ++i) {
                switch (i) {
                    case 4: case 7: case 13: case 16: date = s[i] == ':'; break;
                    case 10: date = s[i] == ' '; break;
                    default: date = is_digit(s[i]);
                }
            }
            if (date) {
                std::string out(s.substr(0, 19));
                // Only the date's colons become dashes, so "YYYY:MM:DD HH:MM:SS" becomes
                // "YYYY-MM-DD HH:MM:SS".
                out[4] = out[7] = '-';
                return out;
            }
        }
        // An all-blank value, or blanks with only the separators, means the camera had no date.
        if (s == "                   " || s == "    :  :     :  :  ") return "unknown";
    }
    // Any other value, and an empty one, which gives "", is shown quoted.
    return quoted_ascii(strings);
}

std::optional<std::string> read_date_taken(std::span<const std::uint8_t> file, const std::optional<Bytes>& raw_exif) {
    if (auto exif = reader_exif(file)) {
        try {
            auto it = exif->findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
            if (it != exif->end()) {
                const Exiv2::Value& v = it->value();
                // Non-ASCII types come back as the reader's own text of the value.
                if (v.typeId() != Exiv2::asciiString) return v.toString();
                std::string raw(static_cast<std::size_t>(v.size()), '\0');
                if (!raw.empty()) v.copy(reinterpret_cast<Exiv2::byte*>(raw.data()), Exiv2::littleEndian);
                return date_display_text(raw);
            }
        } catch (...) {
        }
    }
    // The raw walk runs only when the reader gave no EXIF, lacked the tag or threw; the caller's
    // block comes before the container's own.
    if (raw_exif) return exif_raw::date_from_block(*raw_exif);
    if (auto own = container_exif(file)) return exif_raw::date_from_block(own->block());
    return std::nullopt;
}

std::uint16_t read_orientation(std::span<const std::uint8_t> file, const std::optional<Bytes>& raw_exif) {
    if (auto exif = reader_exif(file)) {
        try {
            auto it = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif->end()) {
                auto type = it->typeId();
                // Signed and rational types do not match here and fall through to the raw walk.
                bool integral = type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong;
                if (integral && it->count() >= 1) {
                    // Keeps the low 16 bits, so 0x10003 gives 3; anything outside 1 to 8 becomes
                    // 1.
                    auto v = static_cast<std::uint16_t>(static_cast<std::uint64_t>(it->toLong(0)) & 0xFFFF);
                    return v >= 1 && v <= 8 ? v : 1;
                }
            }
        } catch (...) {
        }
    }
    if (raw_exif) return exif_raw::orientation_from_block(*raw_exif);
    if (auto own = container_exif(file)) return exif_raw::orientation_from_block(own->block());
    // With no source at all the orientation is 1, the upright default.
    return 1;
}

}  // namespace quillory::engine

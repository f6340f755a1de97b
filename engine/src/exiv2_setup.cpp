#include "exiv2_setup.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <string_view>

namespace quillory::engine::exiv2_setup {

namespace {

thread_local bool error_seen = false;

// XMP packets are parsed along with the EXIF but are not part of it: their errors leave the EXIF valid.
bool about_xmp(std::string_view message) {
    return message.starts_with("XMP ") || message.starts_with("Failed to decode XMP");
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Maker notes are each maker's own directories. The reader names them in its messages ("Directory Olympus
// with ...", "Failed to read Nikon3 IFD Makernote header"); a broken one leaves IFD0 and the Exif IFD as read.
bool about_maker_note(std::string_view message) {
    const std::string text = lower(message);
    if (text.find("makernote") != std::string::npos) return true;
    auto maker_group_at = [&](std::size_t start) {
        std::size_t end = start;
        while (end < message.size() && std::isalnum(static_cast<unsigned char>(message[end]))) ++end;
        std::string_view word = message.substr(start, end - start);
        if (word.ends_with("requests")) word.remove_suffix(8);  // "Entry in directory Xrequests access ..."
        return !word.empty() && Exiv2::ExifTags::isMakerGroup(std::string(word));
    };
    if (maker_group_at(0)) return true;  // "X pointer references previously read Y directory"
    for (std::string_view lead : {"directory ", "previously read "})
        for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1))
            if (maker_group_at(at + lead.size())) return true;
    return false;
}

void on_log(int level, const char* message) {
    std::string_view text = message ? message : "";
    if (level >= Exiv2::LogMsg::error && !about_xmp(text) && !about_maker_note(text)) error_seen = true;
}

// The XMP toolkit registers the namespaces it meets in a shared table; the lock serialises that.
std::mutex xmp_mutex;
void lock_xmp(void*, bool lock) {
    if (lock) xmp_mutex.lock();
    else xmp_mutex.unlock();
}

}  // namespace

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(on_log);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(lock_xmp, nullptr);
    });
}

void begin_watch() { error_seen = false; }
bool watched_error() { return error_seen; }

}  // namespace quillory::engine::exiv2_setup

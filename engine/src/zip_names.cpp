/*
 * Turns names taken from a ZIP archive into relative paths that cannot leave the extraction
 * folder, and picks the folder name for an archive. safe_member_name drops a leading drive, UNC or
 * device prefix, splits on either slash, drops "." parts and lets ".." remove the previous part,
 * then joins the rest with "/". archive_folder_name uses the same check on the archive's stem.
 */
#include "zip_names.hpp"

#include <vector>

namespace quillory::engine {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Only an ASCII letter followed by a colon counts, so "C:photo.jpg" loses just its first two
// bytes.
bool is_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Skips one component (up to the next separator) and returns the position after it.
std::size_t skip_component(std::string_view s, std::size_t i) {
    while (i < s.size() && !is_sep(s[i])) ++i;
    return i;
}
std::size_t skip_seps(std::string_view s, std::size_t i) {
    while (i < s.size() && is_sep(s[i])) ++i;
    return i;
}

// Length of a leading drive, UNC or device prefix (\\server\share, \\?\..., \\.\device), or 0.
std::size_t prefix_length(std::string_view s) {
    if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
        std::size_t i = 2;
        if (i + 1 < s.size() && (s[i] == '?' || s[i] == '.') && is_sep(s[i + 1])) {
            const bool verbatim = s[i] == '?';
            i += 2;
            // For "\\?\UNC\srv\share\a.jpg" the server and share are skipped and 17 is returned,
            // so only "a.jpg" is kept.
            if (verbatim && s.substr(i, 3) == "UNC" && (i + 3 == s.size() || is_sep(s[i + 3]))) {
                i = skip_component(s, skip_seps(s, i + 3));      // server
                return skip_component(s, skip_seps(s, i));        // share
            }
            // "\\?\C:\x" returns 6 and keeps "x".
            if (verbatim && is_drive(s.substr(i))) return i + 2;
            return skip_component(s, i);
        }
        if (i < s.size() && !is_sep(s[i])) {
            i = skip_component(s, i);                    // server
            return skip_component(s, skip_seps(s, i));  // share
        }
        // A name that starts with three separators has no prefix, and the loop below skips its
        // separators.
        return 0;
    }
    return is_drive(s) ? 2 : 0;
}

}  // namespace

std::optional<std::string> safe_member_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t i = prefix_length(name);
    std::vector<std::string_view> kept;
    while (i < name.size()) {
        i = skip_seps(name, i);
        if (i >= name.size()) break;
        const std::size_t end = skip_component(name, i);
        const std::string_view part = name.substr(i, end - i);
        i = end;
        if (part == ".") continue;
        if (part == "..") {
            // A ".." with nothing before it refuses the whole name: "a/../b" gives "b", but
            // "a/../../b" gives nullopt.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k) out += '/';
        out += kept[k];
    }
    // This can be empty, for "./" or "C:" for example.
    return out;
}

std::string archive_stem(const std::filesystem::path& archive) {
    const std::string name = archive.filename().native();
    if (name.empty() || name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A leading dot alone is no extension, so ".zip" stays ".zip", while "set.tar.zip" gives
    // "set.tar".
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string archive_folder_name(const std::filesystem::path& archive) {
    std::string stem = archive_stem(archive);
    // A stem that would climb above its folder, hold a NUL or come to nothing (such as "C:") gets
    // the fallback name.
    const std::optional<std::string> safe = safe_member_name(stem);
    // On this system only "/" separates, so a stem that the Windows rules would split stays one name.
    if (!safe || safe->empty() || stem == "." || stem == "..") return std::string(kFallbackArchiveFolder);
    return stem;
}

}  // namespace quillory::engine

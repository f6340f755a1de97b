// Paths are bytes here; text shown to the user is UTF-8 with invalid sequences replaced by U+FFFD.
#include <string>

#include "quillory/engine/intake.hpp"
#include "utf8.hpp"

namespace quillory::engine {

std::string display_text(const std::filesystem::path& p) {
    const std::string& s = p.native();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

std::string display_name_of(const std::filesystem::path& p) {
    const auto name = p.filename();
    if (name.empty() || name == "." || name == "..") return display_text(p);
    return display_text(name);
}

}  // namespace quillory::engine

// Paths are bytes here; text shown to the user is UTF-8 with invalid sequences replaced by U+FFFD.
#include <string>

#include "quillory/engine/intake.hpp"
#include "quillory/engine/utf8.hpp"

namespace quillory::engine {

std::string display_text(const std::filesystem::path& p) { return valid_utf8_text(p.native()); }

std::string display_name_of(const std::filesystem::path& p) {
    const auto name = p.filename();
    if (name.empty() || name == "." || name == "..") return display_text(p);
    return display_text(name);
}

}  // namespace quillory::engine

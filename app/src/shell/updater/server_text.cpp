/*
 * Cuts server-supplied text after kQuotedServerCharacters UTF-8 characters, counting only bytes
 * that are not continuation bytes, and appends an ellipsis when anything was dropped.
 */
#include "server_text.hpp"

namespace quillory::shell::updater {

std::string server_text(std::string_view value) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(value[i]) & 0xC0) != 0x80;
        if (starts_character && characters++ == kQuotedServerCharacters)
            return std::string(value.substr(0, i)) + "\u2026";
    }
    return std::string(value);
}

}  // namespace quillory::shell::updater

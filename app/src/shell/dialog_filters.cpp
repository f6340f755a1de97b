/*
 * Turns a file extension into a glob that matches it in any letter case, for file-chooser filters;
 * "Tif1" becomes "*.[tT][iI][fF]1".
 */
#include "shell/dialog_filters.hpp"

namespace quillory::shell {

std::string caseless_extension_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        // Only ASCII letters are doubled; other bytes, UTF-8 ones included, pass through
        // unchanged.
        if (lower >= 'a' && lower <= 'z') {
            pattern += '[';
            pattern += lower;
            pattern += static_cast<char>(lower - 'a' + 'A');
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[') {
            // A character that would read as a wildcard matches only itself.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

}  // namespace quillory::shell

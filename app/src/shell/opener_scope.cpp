#include "shell/opener_scope.hpp"

#include <array>
#include <cctype>

namespace quillory::shell {

bool opener_allows(std::string_view url) {
    static constexpr std::array<std::string_view, 4> prefixes = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : prefixes) {
        if (url.size() < prefix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(url[i])) == prefix[i];
        }
        if (same) return true;
    }
    return false;
}

}  // namespace quillory::shell

// Values that came from the update server, as failure texts quote them: at most 200 characters, so
// a huge version string or address is never echoed whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillory::shell::updater {

inline constexpr std::size_t kQuotedServerCharacters = 200;

// The first 200 characters of `value` (UTF-8; a character is never cut in two), followed by "…" when
// more followed.
std::string server_text(std::string_view value);

}  // namespace quillory::shell::updater

#include "shell/opener_scope.hpp"

#include "config/app_config.hpp"

namespace quillory::shell {

// The configured scope is the one list; the opener keeps no patterns of its own.
bool opener_allows(std::string_view url) { return opener_url_allowed(url); }

}  // namespace quillory::shell

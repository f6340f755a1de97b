// The addresses the opener hands to the system: http, https, mailto and tel only.
#pragma once

#include <string_view>

namespace quillory::shell {

// The scheme is compared without regard to case, as schemes are.
bool opener_allows(std::string_view url);

}  // namespace quillory::shell

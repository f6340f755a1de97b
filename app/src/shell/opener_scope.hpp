// The addresses the opener hands to the system: those the configured opener scope allows
// (http, https, mailto and tel).
#pragma once

#include <string_view>

namespace quillory::shell {

// Matched against the scope's patterns as written; the page script sends the browser's normalised
// address, whose scheme is lower case.
bool opener_allows(std::string_view url);

}  // namespace quillory::shell

// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    std::string text;              // as written, for display
};

// Strict form; a single leading "v" is tolerated. Build metadata is checked but plays no part in order.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence order: pre-releases sort below their release, build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace quillory::shell::updater

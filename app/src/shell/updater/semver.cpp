/*
 * Parses strict semantic version text into a SemVer and orders two versions by precedence.
 * parse_semver takes off the build part at the first '+' and then the pre-release at the first '-'
 * of what is left. It checks each dot-separated list, and only then requires exactly three core
 * numbers. compare_semver compares the core numbers and then the pre-release identifiers through
 * compare_identifier. Failure texts quote the input through server_text, so long input is cut
 * short.
 */
#include "semver.hpp"

#include <algorithm>

#include "server_text.hpp"

namespace quillory::shell::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// There is always at least one part, and doubled or trailing dots give empty parts: "1..2" gives
// "1", "", "2", and "" gives a single empty part, which the callers reject.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

bool parse_core_number(std::string_view s, std::uint64_t& out) {
    // Rejects empty text, non-digits and leading zeros such as "01", while "0" passes.
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        auto d = static_cast<std::uint64_t>(c - '0');
        // The check runs before multiplying, since v*10+d fits only when v <= (max-d)/10;
        // "18446744073709551616" fails instead of wrapping.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
    for (auto id : split_dots(s)) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
        // Leading zeros are refused only in numeric pre-release identifiers; build identifiers
        // (numeric_rule false) may keep them, and "0a" passes either way.
        if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    }
    return true;
}

// Numeric identifiers have no leading zeros, so length then text gives numeric order without overflow.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Example: "10" against "9" has sizes 2 and 1, so it is greater, where text order alone
        // would say less.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier sorts below an alphanumeric one, so "1" < "alpha".
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto bad = [&] { return std::unexpected("not a semantic version: \"" + server_text(text) + "\""); };
    std::string_view s = text;
    // Only one leading 'v' is stripped: "vv1.0.0" fails because "v1" is not a core number.
    if (s.starts_with('v')) s.remove_prefix(1);

    std::string_view build;
    // The build part is cut off first, so a '-' inside it, as in "1.0.0+build-5", is not taken for
    // a pre-release.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        build = s.substr(plus + 1);
        s = s.substr(0, plus);
        if (!valid_identifiers(build, false)) return bad();
    }
    std::string_view pre;
    bool has_pre = false;
    // Only the first '-' starts the pre-release, and later dashes stay inside its identifiers, as
    // in "1.0.0-rc-1".
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        has_pre = true;
        if (!valid_identifiers(pre, true)) return bad();
    }
    auto core = split_dots(s);
    SemVer v;
    if (core.size() != 3 || !parse_core_number(core[0], v.major) || !parse_core_number(core[1], v.minor) ||
        !parse_core_number(core[2], v.patch))
        return bad();
    if (has_pre)
        for (auto id : split_dots(pre)) v.pre.emplace_back(id);
    // text keeps the input exactly as given, including any leading 'v' and build part.
    v.text = std::string(text);
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release outranks its own pre-releases: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When all shared identifiers are equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace quillory::shell::updater

/*
 * Parses the update manifest's JSON into a Manifest. A cheap scan first bounds the nesting, and
 * nlohmann then parses without throwing. The version (length-bounded, then parse_semver), the
 * optional notes and pub_date texts and each platform's url and signature are checked in turn. The
 * first problem found comes back as a "malformed update manifest" text. current_platform_key
 * derives, from the architecture at compile time, the key this build looks up in platforms.
 */
#include "manifest.hpp"

#include <nlohmann/json.hpp>

#include "server_text.hpp"

namespace quillory::shell::updater {
namespace {

constexpr int kMaxDepth = 32;
// Versions are short; a longer text is no version of ours, and it would reach the page's update bar.
constexpr std::size_t kMaxVersionText = 64;

// nlohmann's parser keeps a stack per nesting level; refuse absurd nesting before handing it over.
bool nesting_within(std::string_view text, int max_depth) {
    // Counts brackets only outside strings, tracking backslash escapes so that \" does not end a
    // string. With the limit at 32, 33 opening brackets in a row are refused before parsing. Other
    // syntax errors are left to the parser.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::unexpected<std::string> malformed(const std::string& why) {
    return std::unexpected("malformed update manifest: " + why);
}

// A missing or null key gives an empty optional inside a success. A present key that is not a
// string is an error, so the outer expected separates "absent" from "wrong".
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return malformed(std::string("\"") + key + "\" is not a text");
    return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    if (!nesting_within(text, kMaxDepth)) return malformed("nested too deeply");
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return malformed("not JSON");
    if (!doc.is_object()) return malformed("not a JSON object");

    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return malformed("no \"version\" text");
    // The raw length is bounded before parse_semver sees the text, so an overlong version is
    // refused without parsing it.
    if (version->get_ref<const std::string&>().size() > kMaxVersionText)
        return malformed("\"version\" is longer than " + std::to_string(kMaxVersionText) + " characters");
    auto parsed = parse_semver(version->get_ref<const std::string&>());
    if (!parsed) return malformed(parsed.error());

    Manifest m;
    m.version = std::move(*parsed);
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    m.notes = std::move(*notes);
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::unexpected(date.error());
    m.pub_date = std::move(*date);

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return malformed("no \"platforms\" object");
    for (const auto& [key, entry] : platforms->items()) {
        // The platform key comes from the manifest, so it passes through server_text before it
        // goes into a message.
        if (!entry.is_object()) return malformed("platform \"" + server_text(key) + "\" is not an object");
        auto url = entry.find("url");
        auto sig = entry.find("signature");
        if (url == entry.end() || !url->is_string() || sig == entry.end() || !sig->is_string())
            return malformed("platform \"" + server_text(key) + "\" needs \"url\" and \"signature\" texts");
        // Keys are stored as the manifest spells them. The lookup succeeds only when one equals
        // current_platform_key exactly.
        m.platforms.emplace(key, PlatformUpdate{url->get<std::string>(), sig->get<std::string>()});
    }
    return m;
}

// An architecture not listed gives "linux-unknown", which matches only if a manifest lists that
// exact key.
std::string current_platform_key() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "i686";
#elif defined(__arm__)
    constexpr const char* arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr const char* arch = "riscv64";
#else
    constexpr const char* arch = "unknown";
#endif
    return std::string("linux-") + arch;
}

}  // namespace quillory::shell::updater

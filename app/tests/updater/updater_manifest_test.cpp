/*
 * Checks parse_manifest, which turns update-manifest JSON into a version, optional notes and
 * publication date, and a map from platform key to download address and signature, and
 * current_platform_key. Unknown fields are ignored, and every refusal is a text that starts with
 * the same prefix.
 */
#include <gtest/gtest.h>

#include "shell/updater/manifest.hpp"

using namespace quillory::shell::updater;

namespace {

TEST(UpdaterManifest, ReadsVersionNotesDateAndPlatforms) {
    // Both the extra field in a platform entry and the top-level "unknown" array are accepted and
    // ignored.
    auto m = parse_manifest(R"({"version":"0.2.0","notes":"Faster export","pub_date":"2026-12-01T10:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://h/q","signature":"sig"},
                     "windows-x86_64":{"url":"https://h/q.exe","signature":"s2","extra":1}},"unknown":[1]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version.text, "0.2.0");
    EXPECT_EQ(m->notes, "Faster export");
    EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_EQ(m->platforms.size(), 2u);
    EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://h/q");
    EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "sig");

    // Only version and platforms are required; notes and pub_date are then empty optionals.
    auto minimal = parse_manifest(R"({"version":"1.0.0","platforms":{}})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->notes);
    EXPECT_FALSE(minimal->pub_date);
}

TEST(UpdaterManifest, MalformedManifestsAreFailureTexts) {
    // 100000 opening and 100000 closing brackets: the parser has to refuse nesting this deep with
    // a malformed-manifest text rather than accept it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string cases[] = {
        "",
        "not json",
        R"({"version":"0.2.0","platforms":{})",  // cut short
        R"(["0.2.0"])",
        R"({"platforms":{}})",
        R"({"version":2,"platforms":{}})",
        R"({"version":"2.0","platforms":{}})",
        R"({"version":"0.2.0"})",
        R"({"version":"0.2.0","platforms":[]})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://h/q"}})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/q"}}})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
        R"({"version":"0.2.0","notes":5,"platforms":{}})",
        R"({"version":"0.2.0","pub_date":{},"platforms":{}})",
        "{\"version\":\"0.2.0\",\"notes\":\"\xff\",\"platforms\":{}}",  // not UTF-8
        R"({"version":"0.2.0","platforms":{},"x":)" + deep + "}",
        R"({"version":"1.0.0-)" + std::string(59, 'a') + R"(","platforms":{}})",  // 65 characters
        R"({"version":"1.0.0-)" + std::string(200000, 'a') + R"(","platforms":{}})",
        R"({"version":"1.0.0+)" + std::string(59, '1') + R"(","platforms":{}})",
    };
    for (const auto& text : cases) {
        auto m = parse_manifest(text);
        // Only the first 80 characters are printed, because some cases are hundreds of thousands
        // of characters long.
        ASSERT_FALSE(m) << text.substr(0, 80);
        EXPECT_TRUE(m.error().starts_with("malformed update manifest: ")) << m.error();
    }
}

TEST(UpdaterManifest, TakesAVersionOfUpToSixtyFourCharacters) {
    // "1.0.0-" has 6 characters, so 58 more make exactly 64, the longest version accepted.
    const std::string version = "1.0.0-" + std::string(58, 'a');  // 64 characters
    auto m = parse_manifest(R"({"version":")" + version + R"(","platforms":{}})");
    ASSERT_TRUE(m) << m.error();
}

TEST(UpdaterManifest, PlatformKeyNamesThisBuild) {
#if defined(__x86_64__)
    EXPECT_EQ(current_platform_key(), "linux-x86_64");
#else
    // On other architectures only the operating-system half of the key is fixed.
    EXPECT_TRUE(current_platform_key().starts_with("linux-"));
#endif
}

}  // namespace

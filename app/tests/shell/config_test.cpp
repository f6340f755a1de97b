/*
 * Checks the shell's fixed configuration: identity and main-window values, the app context
 * build_app_context assembles around given assets, the updater endpoint and key, the sorted table
 * of allowed commands and the command_allowed check on command, window label and origin, the
 * opener URL filter, glob matching, and the injected API scripts. The last test ties two parts
 * together: every command quoted in a script must pass command_allowed from the main window at
 * page_origin. The tests only read these values and share no state.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "config/app_config.hpp"

namespace quillory::shell {
namespace {

TEST(Config, IdentityAndWindowValues) {
    const Identity& id = identity();
    EXPECT_EQ(id.product_name, "Quillory");
    EXPECT_EQ(id.version, "0.1.5");
    EXPECT_EQ(id.authors, "you");
    EXPECT_EQ(id.package_name, "app");
    // Reverse-domain form: at least three dot-separated labels, the project word last, 28 characters.
    EXPECT_EQ(id.identifier.size(), 28u);
    EXPECT_TRUE(id.identifier.ends_with(".quillory"));
    EXPECT_GE(std::ranges::count(id.identifier, '.'), 2);

    const WindowConfig& w = main_window_config();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quillory");
    EXPECT_EQ(w.width, 1240);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 940);
    EXPECT_EQ(w.min_height, 620);
    EXPECT_TRUE(w.center && w.resizable && w.decorations && w.drag_drop_enabled && w.maximizable);
    EXPECT_FALSE(w.incognito || w.fullscreen || w.maximized || w.always_on_top);
}

TEST(Config, BuildsTheWholeContextAroundTheGivenAssets) {
    static constexpr unsigned char data[] = {0x3b};
    // One asset holding a single byte, with a size field of 0.
    static constexpr Asset assets[] = {{"/index.html", data, 0}};
    auto context = build_app_context(EmbeddedAssets{assets, {}, {}});
    ASSERT_TRUE(context.has_value()) << context.error();
    // The version 0.1.5 splits into 0, 1 and 5 with no pre-release part.
    EXPECT_EQ(context->version.major, 0u);
    EXPECT_EQ(context->version.minor, 1u);
    EXPECT_EQ(context->version.patch, 5u);
    EXPECT_TRUE(context->version.pre.empty());
    // Pointer equality shows the context refers to the caller's array itself.
    EXPECT_EQ(context->assets.assets.data(), assets);
    // Agrees with the other tests: 103 allowed commands, a 32x32x4 = 4096-byte icon and 5 scripts.
    EXPECT_EQ(context->allowed.size(), 103u);
    EXPECT_EQ(context->window_icon.size(), 4096u);
    EXPECT_EQ(context->updater.install_mode, "passive");
    EXPECT_EQ(context->scripts.size(), 5u);
}

TEST(Config, UpdaterSettingsCarryAnHttpsEndpointAndAMinisignKeyFile) {
    const UpdaterSettings& s = updater_settings();
    EXPECT_TRUE(s.endpoint.starts_with("https://"));
    EXPECT_TRUE(s.endpoint.ends_with("/downloads/quillory-latest.json"));
    EXPECT_EQ(s.pubkey.size(), 152u);
    // Base64 always decodes to fewer bytes than its text, so a buffer as long as the text is
    // enough; len then gives the real size.
    std::string file(s.pubkey.size(), '\0');
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), s.pubkey.data(),
                                s.pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    file.resize(len);
    // Two lines, a comment and the key: base64 of "Ed", an 8-byte key id and a 32-byte key.
    auto nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    std::string key_line = file.substr(nl + 1);
    // The key line must end with a newline, which is removed before the second decode.
    ASSERT_TRUE(key_line.ends_with("\n"));
    key_line.pop_back();
    unsigned char key[64];
    ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // 2 + 8 + 32 = 42 bytes, starting with the two letters E and d.
    EXPECT_EQ(len, 42u);
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
}

TEST(AllowedCommands, TableHasTheGrantedCommandsOnceEachAndSorted) {
    auto table = allowed_commands();
    EXPECT_EQ(table.size(), 103u);
    // Sorting compares string_views byte by byte; a set the same size as the table proves no entry
    // repeats.
    EXPECT_TRUE(std::ranges::is_sorted(table));
    std::set<std::string_view> unique(table.begin(), table.end());
    EXPECT_EQ(unique.size(), table.size());
    std::map<std::string, int> per_service;
    for (std::string_view id : table) {
        ASSERT_TRUE(id.starts_with("plugin:")) << id;
        // The service is the text between the 7-character "plugin:" and '|', so
        // "plugin:window|title" counts under window.
        per_service[std::string(id.substr(7, id.find('|') - 7))]++;
    }
    // The per-service counts add up to 103, the table size checked above.
    const std::map<std::string, int> expected{
        {"app", 8},     {"dialog", 3},  {"event", 4},   {"image", 5},     {"menu", 22},
        {"opener", 2},  {"path", 8},    {"process", 2}, {"resources", 1}, {"tray", 12},
        {"updater", 4}, {"webview", 4}, {"window", 28},
    };
    EXPECT_EQ(per_service, expected);
}

TEST(AllowedCommands, ChecksCommandWindowAndOrigin) {
    struct Case {
        const char* command;
        const char* window;
        const char* url;
        bool allowed;
    };
    const std::string page = std::string(page_origin) + "/index.html";
    // Matching is exact: another case, a trailing space, window "mainx" or an empty window fail;
    // the origin must match too, so a look-alike host or another scheme fails, while the bare
    // origin with no path passes.
    const Case cases[] = {
        {"plugin:dialog|open", "main", page.c_str(), true},
        {"plugin:dialog|message", "main", page.c_str(), true},
        {"plugin:event|listen", "main", page.c_str(), true},
        {"plugin:updater|check", "main", page.c_str(), true},
        {"plugin:updater|download_and_install", "main", page.c_str(), true},
        {"plugin:process|restart", "main", page.c_str(), true},
        {"plugin:window|title", "main", page.c_str(), true},
        {"plugin:window|set_title", "main", page.c_str(), false},
        {"plugin:opener|open_path", "main", page.c_str(), false},
        {"plugin:webview|create_webview_window", "main", page.c_str(), false},
        {"plugin:dialog|ask", "main", page.c_str(), false},  // only through message
        {"plugin:Dialog|open", "main", page.c_str(), false},
        {"plugin:dialog|open ", "main", page.c_str(), false},
        {"plugin:dialog|open", "other", page.c_str(), false},
        {"plugin:dialog|open", "mainx", page.c_str(), false},
        {"plugin:dialog|open", "", page.c_str(), false},
        {"plugin:dialog|open", "main", "https://example.com/index.html", false},
        {"plugin:dialog|open", "main", "quillory://localhost.evil.example/index.html", false},
        {"plugin:dialog|open", "main", "file:///tmp/index.html", false},
        {"plugin:dialog|open", "main", "quillory://localhost", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_allowed(c.command, c.window, c.url), c.allowed)
            << c.command << " " << c.window << " " << c.url;
    }
}

TEST(OpenerScope, OnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only lowercase https, http, mailto and tel pass; an uppercase scheme, other schemes, an
    // empty string and "https:/x" with one slash are refused.
    const Case cases[] = {
        {"https://example.com/a?b", true},
        {"http://example.com", true},
        {"mailto:a@example.com", true},
        {"tel:+441234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {"ftp://example.com", false},
        {"", false},
        {"quillory://localhost/", false},
        {"https:/x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

TEST(GlobMatch, StarsMatchAnyRun) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A star matches any run including an empty one; an empty pattern does not match "a", and
    // "a*b*c" fails when the final c is missing.
    const Case cases[] = {
        {"main", "main", true},   {"main", "main2", false}, {"m*n", "main", true}, {"*", "", true},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"*x", "xxxx", true},  {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(GlobalApi, BridgeComesFirstAndEveryServiceIsAttached) {
    auto scripts = global_api_scripts();
    ASSERT_EQ(scripts.size(), 5u);
    // Script 0 is the bridge; scripts 1 to 4 each mention one quoted service, in the order dialog,
    // opener, process, updater.
    EXPECT_NE(scripts[0].find("__QUILLORY__"), std::string_view::npos);
    EXPECT_NE(scripts[0].find("messageHandlers"), std::string_view::npos);
    const char* services[] = {"'dialog'", "'opener'", "'process'", "'updater'"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(scripts[i + 1].find(services[i]), std::string_view::npos) << i;
}

// A command the injected API calls but the page may not call would fail every time it is used.
TEST(GlobalApi, CallsOnlyCommandsThePageMayCall) {
    const std::string page = std::string(page_origin) + "/index.html";
    std::size_t calls = 0;
    for (std::string_view script : global_api_scripts()) {
        // Finds each quoted 'plugin:...' literal; the command is the text between the quotes,
        // without them.
        for (std::size_t at = script.find("'plugin:"); at != std::string_view::npos;
             at = script.find("'plugin:", at + 1)) {
            std::size_t end = script.find('\'', at + 1);
            ASSERT_NE(end, std::string_view::npos);
            std::string_view command = script.substr(at + 1, end - at - 1);
            EXPECT_TRUE(command_allowed(command, "main", page)) << command;
            ++calls;
        }
    }
    // At least 10 finds guards against a scan that matches nothing and so passes without checking
    // anything.
    EXPECT_GE(calls, 10u);  // the scan found the API's calls
}

}  // namespace
}  // namespace quillory::shell

#include "shell/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> brotli(const std::string& text) {
    // The buffer holds the encoder's worst case; BrotliEncoderCompress lowers size to the bytes
    // actually written, and out is cut to match.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the command's standard output; if popen fails, the empty result makes the caller's
// checks fail rather than crash.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

TEST(PageAssets, ContentTypesByExtensionOthersRefused) {
    struct Case {
        const char* path;
        const char* type;  // nullptr: refused
    };
    // Suffix matching is exact and case-sensitive: .HTML, .htm and .js.map are refused, while a
    // bare ".js" still counts.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-abc.js", "text/javascript"},
        {"/assets/a.css", "text/css"},
        {"/assets/logo.png", nullptr},
        {"/assets/a.svg", nullptr},
        {"/assets/a.json", nullptr},
        {"/INDEX.HTML", nullptr},
        {"/.js", "text/javascript"},
        {"/", nullptr},
        {"/assets/a.js.map", nullptr},
        {"/a.htm", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto type = content_type_for(c.path);
        if (c.type == nullptr) {
            EXPECT_FALSE(type.has_value()) << c.path;
        } else {
            EXPECT_EQ(type.value_or("none"), c.type) << c.path;
        }
    }
}

TEST(PageAssets, UrlNamesAKeyOnlyInsideThePageOrigin) {
    struct Case {
        const char* url;
        const char* key;  // nullptr: outside the page
    };
    // The host must equal localhost exactly ("localhostx" is refused), and "/", an empty path and
    // a query-only URL all name /index.html.
    const Case cases[] = {
        {"quillory://localhost/index.html", "/index.html"},
        {"quillory://localhost/", "/index.html"},
        {"quillory://localhost", "/index.html"},
        {"quillory://localhost/assets/a.js?v=1", "/assets/a.js"},
        {"quillory://localhost/assets/a.css#x", "/assets/a.css"},
        {"quillory://localhost/?q", "/index.html"},
        {"quillory://localhostx/index.html", nullptr},
        {"quillory://other/index.html", nullptr},
        {"https://localhost/index.html", nullptr},
        {"file:///index.html", nullptr},
    };
    for (const Case& c : cases) {
        auto key = asset_key_for_url(c.url);
        if (c.key == nullptr) {
            EXPECT_FALSE(key.has_value()) << c.url;
        } else {
            EXPECT_EQ(key.value_or("none"), c.key) << c.url;
        }
    }
}

class SmallTable : public ::testing::Test {
  protected:
    const std::string html = "<!doctype html><p>hello</p>";
    const std::string script = "export const x = 1;\n";
    std::vector<unsigned char> html_data = brotli(html);
    std::vector<unsigned char> script_data = brotli(script);
    std::vector<unsigned char> png_data = brotli("not served");
    std::array<Asset, 3> table{{
        {"/assets/a.js", script_data, script.size()},
        {"/index.html", html_data, html.size()},
        {"/logo.png", png_data, 10},
    }};
    // No script hashes or inline scripts are needed to serve from this table.
    EmbeddedAssets assets{table, {}, {}};
};

TEST_F(SmallTable, ServesUnpackedBytesWithTheirType) {
    auto page = serve_page_file(assets, "quillory://localhost/");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->bytes, html);
    EXPECT_EQ(page->content_type, "text/html");
    auto js = serve_page_file(assets, "quillory://localhost/assets/a.js?x=1");
    ASSERT_TRUE(js.has_value()) << js.error();
    EXPECT_EQ(js->bytes, script);
    EXPECT_EQ(js->content_type, "text/javascript");
}

TEST_F(SmallTable, RefusesUnknownKeysTypesAndOrigins) {
    // Keys are looked up literally: a trailing slash, a doubled slash, "..", or a different case
    // all miss rather than being normalised.
    for (const char* url : {"quillory://localhost/logo.png", "quillory://localhost/Index.html",
                            "quillory://localhost/index.html/", "quillory://localhost//index.html",
                            "quillory://localhost/assets/../index.html", "quillory://localhost/missing.js",
                            "https://example.com/index.html"}) {
        EXPECT_FALSE(serve_page_file(assets, url).has_value()) << url;
    }
}

TEST_F(SmallTable, DamagedOrMisSizedStreamsFail) {
    auto truncated = html_data;
    truncated.resize(truncated.size() / 2);
    auto corrupt = html_data;
    // Flips bits in every byte, so the stream no longer decodes.
    for (auto& b : corrupt) b ^= 0x5a;
    // The recorded size must match the unpacked bytes exactly, one byte more or less failing;
    // empty data with a nonzero size fails too.
    const Asset bad[] = {
        {"/index.html", truncated, html.size()},
        {"/index.html", corrupt, html.size()},
        {"/index.html", html_data, html.size() - 1},  // unpacks to more than recorded
        {"/index.html", html_data, html.size() + 1},  // unpacks to less than recorded
        {"/index.html", {}, 5},
    };
    for (const Asset& a : bad) EXPECT_FALSE(unpack_asset(a).has_value()) << a.unpacked_size;
    // The undamaged entry still unpacks, so the failures above come from the damage alone.
    EXPECT_EQ(unpack_asset(table[1]).value_or(""), html);
}

// The table the program is built with holds exactly page/dist, byte for byte, with one hash per script.
TEST(EmbeddedPage, MatchesTheBuiltPageAndItsScriptHashes) {
    const fs::path dist = fs::path(QUILLORY_SOURCE_DIR) / "page" / "dist";
    const EmbeddedAssets& embedded = page_assets();
    std::size_t files = 0;
    std::vector<std::string> expected_hashes;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // The key is "/" plus the path below dist with forward slashes, so dist/assets/a.js
        // becomes /assets/a.js.
        std::string key(1, '/');
        key += fs::relative(entry.path(), dist).generic_string();
        const Asset* asset = find_asset(embedded, key);
        ASSERT_NE(asset, nullptr) << key;
        // Stored data may not exceed the unpacked size by 64 bytes or more.
        EXPECT_LT(asset->data.size(), asset->unpacked_size + 64) << key;
        EXPECT_EQ(unpack_asset(*asset).value_or("<failed>"), read_file(entry.path())) << key;
        if (key.ends_with(".js")) {
            // The SHA-256 of the file's bytes in base64, wrapped as 'sha256-…', the form of a
            // script hash source.
            std::string digest =
                run("openssl dgst -sha256 -binary '" + entry.path().string() + "' | openssl base64 -A");
            std::string expected = "'sha256-";
            expected += digest;
            expected += '\'';
            expected_hashes.push_back(expected);
        }
    }
    // Equal counts, with each file found above, mean the table holds no entries beyond the files
    // in dist.
    EXPECT_EQ(embedded.assets.size(), files);
    EXPECT_TRUE(find_asset(embedded, "/index.html") != nullptr);
    std::vector<std::string> hashes(embedded.script_hashes.begin(), embedded.script_hashes.end());
    std::ranges::sort(hashes);
    std::ranges::sort(expected_hashes);
    EXPECT_EQ(hashes, expected_hashes);
    // 53 is eight characters for 'sha256-, 44 base64 characters for the 32-byte digest, and the
    // closing quote.
    for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(embedded.inline_scripts.empty());
}

TEST(EmbedTool, RefusesAFolderWithoutABuiltPage) {
    const fs::path empty = fs::path(QUILLORY_BINARY_DIR) / "embed_tool_test_empty";
    fs::create_directories(empty);
    const fs::path tool = fs::path(QUILLORY_BINARY_DIR) / "app" / "src" / "shell" / "quillory-embed-page";
    ASSERT_TRUE(fs::exists(tool));
    std::string cmd = "'";
    cmd += tool.string();
    // Standard error is merged and the exit code echoed after the run, so the output carries both
    // the message and "rc=1".
    cmd += "' '" + empty.string() + "' '" + (empty / "out.cpp").string() + "' 2>&1; echo \"rc=$?\"";
    std::string out = run(cmd);
    EXPECT_NE(out.find("the page has not been built"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
    // A refused run must not leave a partial output file behind.
    EXPECT_FALSE(fs::exists(empty / "out.cpp"));
}

}  // namespace
}  // namespace quillory::shell

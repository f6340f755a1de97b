// Every answer the router gives is valid UTF-8, also when a file name is not: the records and the
// failure texts that quote such a name carry U+FFFD in place of its stray bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "photo_fixtures.hpp"
#include "router_harness.hpp"

namespace qt = quillory::test;
using nlohmann::json;

namespace {

// True when iconv reads the text as UTF-8 without complaint.
bool iconv_accepts(const std::filesystem::path& dir, const std::string& text) {
    const auto file = dir / "answer.txt";
    std::ofstream(file, std::ios::binary) << text;
    const std::string cmd = "iconv -f UTF-8 -t UTF-8 '" + file.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(AnswerText, FileNamesThatAreNotUtf8AreRepairedInRecordsAndFailures) {
    qt::RouterHarness h(qt::fresh_dir("answer-text"));
    const auto in = h.root() / "in";
    std::filesystem::create_directories(in);
    ASSERT_TRUE(qt::write_jpeg(in / "good\xFE.jpg", 64, 48, 3));
    qt::write_broken_jpeg(in / "bad\xFE\xC3.jpg");
    std::ofstream(in / "arch\xFF.zip", std::ios::binary) << "PK\x03\x04" << std::string(64, 'z');
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string shown_bad = (in / ("bad" + fffd + fffd + ".jpg")).string();

    // A request is always UTF-8: the names come from walking the folder.
    auto ingest = h.call("ingest_paths", json{{"paths", {in.string()}}}.dump());
    ASSERT_TRUE(ingest.ok) << ingest.text;
    EXPECT_TRUE(iconv_accepts(h.root(), ingest.text));
    const json r = json::parse(ingest.text);
    ASSERT_EQ(r["photos"].size(), 2u);
    ASSERT_EQ(r["zip_errors"].size(), 1u);
    EXPECT_TRUE(r["zip_errors"][0].get<std::string>().find("arch" + fffd + ".zip") != std::string::npos)
        << r["zip_errors"];
    std::uint64_t bad_id = 0, good_id = 0;
    for (const auto& p : r["photos"]) {
        if (p["error"].is_null()) {
            good_id = p["id"];
            EXPECT_EQ(p["display_name"], "good" + fffd + ".jpg");
        } else {
            bad_id = p["id"];
            EXPECT_EQ(p["display_name"], "bad" + fffd + fffd + ".jpg");
            EXPECT_TRUE(p["error"].get<std::string>().starts_with(shown_bad + ": ")) << p["error"];
        }
    }
    ASSERT_NE(bad_id, 0u);
    ASSERT_NE(good_id, 0u);

    // Failure texts of the other task commands, quoting the photo's path.
    const auto out = h.root() / "out";
    const std::string export_args =
        json{{"req", {{"items", {{{"id", bad_id}, {"new_name", "x"}}}}, {"out_dir", out.string()}}}}.dump();
    for (const auto& [name, args] : {std::pair{std::string("get_preview"), json{{"id", bad_id}}.dump()},
                                     std::pair{std::string("export_batch"), export_args}}) {
        SCOPED_TRACE(name);
        auto a = h.call(name, args);
        ASSERT_FALSE(a.ok) << a.text;
        EXPECT_TRUE(iconv_accepts(h.root(), a.text)) << a.text;
        EXPECT_TRUE(a.text.starts_with(shown_bad + ": ")) << a.text;
    }

    // A photo that does export answers valid text as well.
    auto exported = h.call("export_batch",
                           json{{"req", {{"items", {{{"id", good_id}, {"new_name", "y"}}}}, {"out_dir", out.string()}}}}
                               .dump());
    ASSERT_TRUE(exported.ok) << exported.text;
    EXPECT_TRUE(iconv_accepts(h.root(), exported.text));
}

// quillory-dev serve as black-box tests drive it: one session, numbered answer lines.
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "photo_fixtures.hpp"
#include "router_harness.hpp"

namespace qt = quillory::test;
using nlohmann::json;

namespace {

const std::filesystem::path kDev = std::filesystem::path(QUILLORY_BINARY_DIR) / "tools" / "quillory-dev";

// Runs serve with `args` on `input`, TMPDIR and XDG_RUNTIME_DIR set to `tmp`; answers by seq.
std::map<int, json> serve(const std::filesystem::path& tmp, const std::string& input,
                          const std::vector<std::string>& args) {
    const auto in = tmp / "in.jsonl";
    const auto out_file = tmp / "out.jsonl";
    std::ofstream(in) << input;

    std::vector<std::string> argv_text{kDev.string(), "serve"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string tmpdir = "TMPDIR=" + tmp.string();
    std::string runtime = "XDG_RUNTIME_DIR=" + tmp.string();
    std::vector<char*> envp{tmpdir.data(), runtime.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::map<int, json> out;
    EXPECT_EQ(rc, 0);
    if (rc != 0) return out;
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream lines(out_file);
    for (std::string line; std::getline(lines, line);) {
        const json answer = json::parse(line);
        EXPECT_TRUE(out.emplace(answer["seq"].get<int>(), answer).second) << "seq answered twice";
    }
    return out;
}

}  // namespace

TEST(DevServe, AnswersEveryLineOnceUnderItsLineNumber) {
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "quillory-dev not built";
    const auto tmp = qt::fresh_dir("serve");
    ASSERT_TRUE(qt::write_jpeg(tmp / "a.jpg", 64, 48, 1));
    const std::string a = (tmp / "a.jpg").string();
    const std::string input = R"({"cmd":"ingest_paths","args":{"paths":[")" + a + R"("]}})" "\n"
                              "\n"
                              R"({"cmd":"nope"})" "\n"
                              "not json\n" +
                              R"({"cmd":"get_preview","args":{"id":1}})" "\n"
                              R"({"cmd":"startup_paths"})" "\n";
    auto answers = serve(tmp, input, {"--sequential", "--", a, "-v"});
    ASSERT_EQ((std::set<int>{1, 3, 4, 5, 6}), [&] {
        std::set<int> keys;
        for (const auto& [k, _] : answers) keys.insert(k);
        return keys;
    }());
    EXPECT_EQ(answers[1]["ok"]["photos"][0]["id"], 1);
    EXPECT_EQ(answers[3]["error"], "command nope not found");
    EXPECT_TRUE(answers[4].contains("error"));
    EXPECT_TRUE(answers[5]["ok"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    EXPECT_EQ(answers[6]["ok"], json::array({a}));
    // The session folder was made in the user's runtime folder.
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "vantrell"));
    std::filesystem::remove_all(tmp);
}

TEST(DevServe, AnswersDeeplyNestedArgumentsAndGoesOn) {
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "quillory-dev not built";
    const auto tmp = qt::fresh_dir("serve");
    const std::size_t depth = 200000;
    const std::string input = R"({"cmd":"export_batch","args":{"req":)" + std::string(depth, '[') +
                              std::string(depth, ']') + "}}\n" + R"({"cmd":"dev_autoexport"})" + "\n";
    auto answers = serve(tmp, input, {"--sequential"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["error"],
              "invalid args `req` for command `export_batch`: invalid type: sequence, expected u64");
    EXPECT_TRUE(answers[2]["ok"].is_null());
    std::filesystem::remove_all(tmp);
}

namespace {

// True when python3 decodes the file as strict UTF-8.
bool strict_utf8_file(const std::filesystem::path& file) {
    const std::string cmd = "python3 -c 'import sys; open(sys.argv[1], \"rb\").read().decode(\"utf-8\", \"strict\")' '" +
                            file.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(DevServe, PrintsOnlyUtf8AndRefusesLinesWithANulByte) {
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "quillory-dev not built";
    const auto tmp = qt::fresh_dir("serve");
    const auto in = tmp / "in";
    std::filesystem::create_directories(in);
    qt::write_broken_jpeg(in / "bad\xFE.jpg");
    std::ofstream(in / "arch\xFE.zip", std::ios::binary) << "PK\x03\x04" << std::string(64, 'z');
    const std::string folder = in.string();
    const std::string nul_line = std::string(R"({"cmd":"dev_autoexport"})") + '\0' + R"({"cmd":"nope"})";
    const std::string input = R"({"cmd":"ingest_paths","args":{"paths":[")" + folder + R"("]}})" "\n" +
                              R"({"cmd":"export_batch","args":{"req":{"items":[{"id":1,"new_name":"x"}],"out_dir":")" +
                              (tmp / "out").string() + R"("}}})" "\n" + nul_line + "\n" +
                              R"({"cmd":"get_preview","args":{"id":1}})" "\n";
    auto answers = serve(tmp, input, {"--sequential"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(strict_utf8_file(tmp / "out.jsonl"));

    const std::string shown = (in / "bad\xEF\xBF\xBD.jpg").string();
    const json& ingest = answers[1]["ok"];
    ASSERT_EQ(ingest["photos"].size(), 1u);
    EXPECT_TRUE(ingest["photos"][0]["error"].get<std::string>().starts_with(shown + ": "));
    ASSERT_EQ(ingest["zip_errors"].size(), 1u);
    EXPECT_TRUE(ingest["zip_errors"][0].get<std::string>().starts_with((in / "arch\xEF\xBF\xBD.zip").string()));
    EXPECT_TRUE(answers[2]["error"].get<std::string>().starts_with(shown + ": ")) << answers[2];
    EXPECT_EQ(answers[3]["error"], "request line holds a NUL byte");
    EXPECT_TRUE(answers[4]["error"].get<std::string>().starts_with(shown + ": ")) << answers[4];
    std::filesystem::remove_all(tmp);
}

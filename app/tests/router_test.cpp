// Dispatch through command_router: names, argument errors, task versus inline commands.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "router_harness.hpp"

using quillory::test::RouterHarness;
using quillory::test::fresh_dir;

TEST(CommandRouter, DeclinesNamesThatAreNotExactlyInTheTable) {
    RouterHarness h(fresh_dir("router"));
    for (const char* name : {"Ingest_paths", "ingest_paths ", " get_preview", "GET_PREVIEW", "export", "",
                             "clear_session\n", "startup_path", "plugin:dialog|open"}) {
        auto sent = h.send(name);
        EXPECT_FALSE(sent.handled) << '"' << name << '"';
        h.tasks.wait_idle();
        EXPECT_EQ(sent.reply->count(), 0u) << "a declined call must be left to the shell";
    }
    EXPECT_EQ(quillory::backend::command_not_found("Ingest_paths"), "command Ingest_paths not found");
}

TEST(CommandRouter, AnswersUnreadableArgumentsWithTheShellsMessage) {
    RouterHarness h(fresh_dir("router"));
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"get_preview", R"({"id":-1})",
         "invalid args `id` for command `get_preview`: invalid value: integer `-1`, expected u64"},
        {"get_preview", R"({"id":1.0})",
         "invalid args `id` for command `get_preview`: invalid type: floating point `1.0`, expected u64"},
        {"get_preview", R"({"id":"1"})",
         "invalid args `id` for command `get_preview`: invalid type: string \"1\", expected u64"},
        {"get_preview", R"({"ID":1})", "invalid args `id` for command `get_preview`: missing required key id"},
        {"ingest_paths", R"({"paths":"a.jpg"})",
         "invalid args `paths` for command `ingest_paths`: invalid type: string \"a.jpg\", expected a sequence"},
        {"ingest_paths", R"({"paths":["a.jpg",1]})",
         "invalid args `paths` for command `ingest_paths`: invalid type: integer `1`, expected a string"},
        {"ingest_paths", R"(null)", "invalid args `paths` for command `ingest_paths`: missing required key paths"},
        {"export_batch", R"({"req":{"items":[],"out_dir":"o","budget_bytes":2e7}})",
         "invalid args `req` for command `export_batch`: invalid type: floating point `20000000.0`, expected u64"},
        {"export_batch", R"({"req":{"items":[]}})",
         "invalid args `req` for command `export_batch`: missing field `out_dir`"},
        {"export_batch", R"({"request":{}})", "invalid args `req` for command `export_batch`: missing required key req"},
        {"open_folder", R"({"dir":null})",
         "invalid args `dir` for command `open_folder`: invalid type: null, expected a string"},
        {"open_folder", R"({"select":"a.jpg"})", "invalid args `dir` for command `open_folder`: missing required key dir"},
        {"open_folder", R"({"dir":"/d","select":false})",
         "invalid args `select` for command `open_folder`: invalid type: boolean `false`, expected a string"},
        {"copy_files_to_clipboard", R"({"paths":null})",
         "invalid args `paths` for command `copy_files_to_clipboard`: invalid type: null, expected a sequence"},
        {"copy_files_to_clipboard", R"({"paths":[{}]})",
         "invalid args `paths` for command `copy_files_to_clipboard`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.name, c.args);
        EXPECT_FALSE(a.ok) << c.name << ' ' << c.args;
        EXPECT_EQ(a.text, c.error);
    }
    // No body ran: nothing started, no id used.
    EXPECT_TRUE(h.files.calls.empty());
    EXPECT_TRUE(h.clipboard.calls.empty());
    EXPECT_EQ(h.state.next_photo_id.load(), 1u);
}

TEST(CommandRouter, RunsTaskCommandsOffTheCallersThreadAndInlineOnesOnIt) {
    RouterHarness h(fresh_dir("router"));
    const auto me = std::this_thread::get_id();

    auto task = h.send("clear_session");
    ASSERT_TRUE(task.handled);
    auto a = task.reply->wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->text, "null");
    EXPECT_NE(a->thread, me);

    auto inline_call = h.send("dev_autoexport");
    ASSERT_TRUE(inline_call.handled);
    ASSERT_EQ(inline_call.reply->count(), 1u) << "inline commands answer before the router returns";
    EXPECT_EQ(inline_call.reply->wait()->thread, me);
}

TEST(CommandRouter, IgnoresArgumentsACommandDoesNotTake) {
    RouterHarness h(fresh_dir("router"));
    EXPECT_EQ(h.call("clear_session", R"({"paths":5})").text, "null");
    EXPECT_EQ(h.call("startup_paths", R"({"x":[]})").text, "[]");
    auto a = h.call("open_folder", R"({"dir":"/d","select":null,"extra":1})");
    EXPECT_TRUE(a.ok) << a.text;
}

TEST(SessionCommands, ClearForgetsPhotosAndRecreatesTheSessionFolderButKeepsCounting) {
    RouterHarness h(fresh_dir("router"));
    const auto photo = h.root() / "gone.jpg";
    std::ofstream(photo) << "x";
    const auto id = h.state.take_id();
    h.state.remember(id, photo);
    std::filesystem::create_directories(h.state.session_dir / "archive");
    std::ofstream(h.state.session_dir / "archive" / "member.jpg") << "x";

    EXPECT_EQ(h.call("clear_session").text, "null");
    EXPECT_TRUE(std::filesystem::is_directory(h.state.session_dir));
    EXPECT_TRUE(std::filesystem::is_empty(h.state.session_dir));
    EXPECT_EQ(h.state.next_photo_id.load(), id + 1);

    auto preview = h.call("get_preview", R"({"id":)" + std::to_string(id) + "}");
    EXPECT_FALSE(preview.ok);
    EXPECT_EQ(preview.text, "unknown photo id");
}

TEST(SessionCommands, ClearAnswersNullWhenTheSessionFolderCannotBeMade) {
    const auto root = fresh_dir("router");
    std::ofstream(root / "file") << "x";
    quillory::backend::AppState state(root / "file" / "session");  // below a plain file
    quillory::backend::TaskRuntime tasks;
    quillory::test::FakeFileManager files;
    quillory::test::FakeClipboard clipboard;
    quillory::backend::CommandContext ctx{state, tasks, files, clipboard, {}, {}};
    auto reply = std::make_shared<quillory::test::RecordingReply>();
    ASSERT_TRUE(quillory::backend::command_router({"clear_session", nlohmann::json::object(), reply}, ctx));
    auto a = reply->wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->text, "null");
    std::filesystem::remove_all(root);
}

TEST(ExportRoute, ReadsTheRequestAndAnswersTheExportsOwnFailures) {
    RouterHarness h(fresh_dir("router"));
    const auto out = h.root() / "out";
    auto empty = h.call("export_batch", R"({"req":{"items":[],"out_dir":")" + out.string() + R"("}})");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.text, "nothing selected");
    EXPECT_FALSE(std::filesystem::exists(out));

    auto unknown =
        h.call("export_batch", R"({"req":[[[42,"x"]],null,")" + out.string() + R"("]})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "unknown photo id");
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

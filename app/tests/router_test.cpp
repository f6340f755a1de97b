// Dispatch through command_router: names, argument errors, task versus inline commands.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "router_harness.hpp"

using quillory::test::RouterHarness;
using quillory::test::fresh_dir;

// Each name differs from a handled one by case, spacing, a trailing newline or a missing or extra
// letter, or is empty or plugin-style; the router must return false and leave the reply untouched.
TEST(CommandRouter, DeclinesNamesThatAreNotExactlyInTheTable) {
    RouterHarness h(fresh_dir("router"));
    for (const char* name : {"Ingest_paths", "ingest_paths ", " get_preview", "GET_PREVIEW", "export", "",
                             "clear_session\n", "startup_path", "plugin:dialog|open"}) {
        auto sent = h.send(name);
        EXPECT_FALSE(sent.handled) << '"' << name << '"';
        // Waiting for idle tasks makes sure nothing queued answers after the count is read.
        h.tasks.wait_idle();
        EXPECT_EQ(sent.reply->count(), 0u) << "a declined call must be left to the shell";
    }
    // The not-found message echoes the name unchanged, wrong case included.
    EXPECT_EQ(quillory::backend::command_not_found("Ingest_paths"), "command Ingest_paths not found");
}

TEST(CommandRouter, AnswersUnreadableArgumentsWithTheShellsMessage) {
    RouterHarness h(fresh_dir("router"));
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    // Each case breaks one argument: a negative or fractional id, a string for a number, a key in
    // the wrong case, a scalar for a sequence, a wrong element type, a null top level, a missing
    // nested field, or a null or boolean for a string. The text names the argument, the command
    // and the first problem; 2e7 parses as floating point, so it shows as 20000000.0 and is
    // refused although it is whole.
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
        // call() also checks that each case is handled and answered exactly once.
        auto a = h.call(c.name, c.args);
        EXPECT_FALSE(a.ok) << c.name << ' ' << c.args;
        EXPECT_EQ(a.text, c.error);
    }
    // No body ran: nothing started, no id used.
    EXPECT_TRUE(h.files.calls.empty());
    EXPECT_TRUE(h.clipboard.calls.empty());
    // A counter still at 1 shows that no refused call took a photo id.
    EXPECT_EQ(h.state.next_photo_id.load(), 1u);
}

// clear_session runs as a task and answers on another thread; dev_autoexport runs inline, so its
// answer is already recorded when send returns and carries the test's own thread id.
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

// Keys a command does not read are ignored, and open_folder takes a null select as absent.
TEST(CommandRouter, IgnoresArgumentsACommandDoesNotTake) {
    RouterHarness h(fresh_dir("router"));
    EXPECT_EQ(h.call("clear_session", R"({"paths":5})").text, "null");
    EXPECT_EQ(h.call("startup_paths", R"({"x":[]})").text, "[]");
    auto a = h.call("open_folder", R"({"dir":"/d","select":null,"extra":1})");
    EXPECT_TRUE(a.ok) << a.text;
}

// A photo is registered by hand with take_id and remember, and a nested file is put in the session
// folder. Clearing must leave the folder existing but empty and forget the id, while the counter
// is not reset, so a later id never repeats an earlier one.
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
    // take_id advanced the counter once and clear_session left it there, so it stands at id + 1.
    EXPECT_EQ(h.state.next_photo_id.load(), id + 1);

    auto preview = h.call("get_preview", R"({"id":)" + std::to_string(id) + "}");
    EXPECT_FALSE(preview.ok);
    EXPECT_EQ(preview.text, "unknown photo id");
}

// The session path lies below a plain file, so the folder cannot be made again; clear_session must
// still answer null. The context is built by hand with an empty environment getter.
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

// An empty item list fails before anything is written, so out_dir is not created; an unknown id
// fails only after out_dir has been made.
TEST(ExportRoute, ReadsTheRequestAndAnswersTheExportsOwnFailures) {
    RouterHarness h(fresh_dir("router"));
    const auto out = h.root() / "out";
    auto empty = h.call("export_batch", R"({"req":{"items":[],"out_dir":")" + out.string() + R"("}})");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.text, "nothing selected");
    EXPECT_FALSE(std::filesystem::exists(out));

    // The request may also be a positional array: its first element holds one item [42,"x"] with
    // an id never taken, and its last is out_dir.
    auto unknown =
        h.call("export_batch", R"({"req":[[[42,"x"]],null,")" + out.string() + R"("]})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "unknown photo id");
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

// Allocation failures on demand, on the thread that asks for them: operator new is replaced for
// this test binary and refuses while `refusing` is set.
// The replaced operator new hands out malloc blocks, so freeing them with free is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Thread-local, so only the thread that sets it sees refusals; task threads keep allocating.
thread_local bool refusing = false;

// Refusal lasts for the scope of this guard and ends in its destructor.
struct RefuseAllocations {
    RefuseAllocations() { refusing = true; }
    ~RefuseAllocations() { refusing = false; }
};
}  // namespace

// Replaces the global operator new for this binary. A refusal throws std::bad_alloc just as a real
// failure would; a zero-byte request is given one byte so malloc returns a usable pointer.
void* operator new(std::size_t n) {
    if (refusing) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// Both delete forms go to free, matching the malloc behind operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Records answers without allocating (room made beforehand); `ok` and `fail` can be told to throw
// std::bad_alloc first, as a reply does that has no memory to build its text.
class TightReply : public quillory::backend::Reply {
public:
    // Room for four answers is reserved up front, so storing an answer does not allocate while
    // refusals are on.
    TightReply(int ok_throws, int fail_throws) : ok_throws_(ok_throws), fail_throws_(fail_throws) {
        answers.reserve(4);
    }
    void ok(std::string json) override {
        // Throws ok_throws_ times and then records: with 1, the first ok throws and leaves 0, and
        // the next records. A counter at 0 fails the first test, so it never goes below zero.
        if (ok_throws_ > 0 && ok_throws_--) throw std::bad_alloc();
        answers.push_back({true, std::move(json), {}});
    }
    void fail(std::string text) override {
        if (fail_throws_ > 0 && fail_throws_--) throw std::bad_alloc();
        answers.push_back({false, std::move(text), {}});
    }
    std::vector<quillory::test::Answer> answers;

private:
    int ok_throws_;
    int fail_throws_;
};

}  // namespace

// When ok throws once, the router answers with fail("out of memory"); when fail throws once on
// "unknown photo id", a second fail carries "out of memory" instead. The cases with no throws give
// the normal answer, so the fallback comes from the throw alone, and each case ends with exactly
// one answer.
TEST(CommandRouter, AnAnswerThatCannotBeBuiltIsSentAsOutOfMemory) {
    struct Case {
        const char* name;
        const char* args;
        int ok_throws;
        int fail_throws;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"startup_paths", "{}", 1, 0, false, "out of memory"},
        {"startup_paths", "{}", 0, 0, true, "[]"},
        {"clear_session", "{}", 1, 0, false, "out of memory"},
        {"get_preview", R"({"id":7})", 0, 1, false, "out of memory"},
        {"get_preview", R"({"id":7})", 0, 0, false, "unknown photo id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ok_throws=" + std::to_string(c.ok_throws) +
                     " fail_throws=" + std::to_string(c.fail_throws));
        // A fresh harness per case keeps ids, session folders and tasks apart.
        RouterHarness h(fresh_dir("router"));
        auto reply = std::make_shared<TightReply>(c.ok_throws, c.fail_throws);
        ASSERT_TRUE(quillory::backend::command_router({c.name, nlohmann::json::parse(c.args), reply}, h.context));
        h.tasks.wait_idle();
        ASSERT_EQ(reply->answers.size(), 1u);
        EXPECT_EQ(reply->answers[0].ok, c.ok);
        EXPECT_EQ(reply->answers[0].text, c.text);
    }
}

// With allocations refused on this thread, queuing the task fails; the router still reports the
// call as handled and answers out of memory, which TightReply stores in its reserved room.
TEST(CommandRouter, ATaskThatCannotBeQueuedIsAnsweredOutOfMemory) {
    RouterHarness h(fresh_dir("router"));
    auto reply = std::make_shared<TightReply>(0, 0);
    quillory::backend::Call call{"clear_session", nlohmann::json::object(), reply};
    bool handled = false;
    {
        // Refusal covers only the router call; wait_idle and the checks below allocate normally.
        RefuseAllocations refuse;
        handled = quillory::backend::command_router(std::move(call), h.context);
    }
    EXPECT_TRUE(handled);
    h.tasks.wait_idle();
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_FALSE(reply->answers[0].ok);
    EXPECT_EQ(reply->answers[0].text, "out of memory");
}

// A destroyed value would need memory to take nested values apart; released first, it needs none.
TEST(ReleaseJson, EmptiesCommandArgumentsWithoutAllocating) {
    // The cases cover a scalar, strings past a short length, nested objects, thirty levels of
    // arrays, and every JSON kind.
    const std::string cases[] = {
        R"({"id":1})",
        R"({"paths":["a.jpg","b.jpg","a folder with a long name that is no short string"]})",
        R"({"req":{"items":[{"id":1,"new_name":"x","format":"png","max_bytes":5},{"id":2,"new_name":"y"}],"out_dir":"/o","budget_bytes":null}})",
        std::string(30, '[') + std::string(30, ']'),
        R"([{},[],"",0,1.5,true,null])",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        nlohmann::json v = nlohmann::json::parse(text);
        {
            RefuseAllocations refuse;
            quillory::backend::release_json(v);  // an allocation here would throw from noexcept: the test ends
        }
        // release_json leaves the value null once its contents are gone.
        EXPECT_TRUE(v.is_null());
    }
}

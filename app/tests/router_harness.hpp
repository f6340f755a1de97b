// Drives command_router the way the shell does, with recording platform fakes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/router.hpp"
#include "backend/startup_args.hpp"
#include "backend/task_runtime.hpp"

namespace quillory::test {

struct Answer {
    bool ok = false;
    std::string text;  // JSON text when ok, the failure text otherwise
    std::thread::id thread;
};

// Keeps every answer in call order under a mutex, so an answer given on a task thread can be
// awaited from the test thread; count() lets a test see a command that answered twice.
class RecordingReply : public backend::Reply {
public:
    void ok(std::string json) override { record(true, std::move(json)); }
    void fail(std::string text) override { record(false, std::move(text)); }

    // The first answer, waiting for it when a task gives it later.
    std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        // wait_for with a predicate returns as soon as any answer is stored; on timeout the empty
        // check yields nullopt instead of throwing. Only the first answer is returned, and later
        // ones show up only through count().
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return !answers_.empty(); });
        if (answers_.empty()) return std::nullopt;
        return answers_.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    void record(bool ok, std::string text) {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back({ok, std::move(text), std::this_thread::get_id()});
        }
        // The lock is released before notify_all, so a woken waiter does not block again on the
        // mutex it needs.
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

// Records each reveal, copying the optional selection so the pointer need not outlive the call;
// once failure is set, every call is still recorded and then returns that text as its error.
struct FakeFileManager : shell::FileManager {
    struct Reveal {
        std::string dir;
        std::optional<std::string> select;
    };
    std::vector<Reveal> calls;
    std::optional<std::string> failure;

    std::expected<void, std::string> reveal(const std::string& dir, const std::string* select) override {
        calls.push_back({dir, select ? std::optional<std::string>(*select) : std::nullopt});
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

// Records each file list passed in; a set failure is returned as the error after the call is
// recorded.
struct FakeClipboard : shell::Clipboard {
    std::vector<std::vector<std::string>> calls;
    std::optional<std::string> failure;

    std::expected<void, std::string> copy_file_list(const std::vector<std::string>& paths) override {
        calls.push_back(paths);
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

// A fresh temporary folder per test, removed afterwards.
inline std::filesystem::path fresh_dir(const std::string& tag) {
    // Needs a running test, since the name is taken from the current test's info. Tag, process id,
    // suite and test name together keep parallel processes and different tests apart, and
    // remove_all clears anything left from an earlier run of the same test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               ("quillory-" + tag + "-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class RouterHarness {
public:
    // The session folder defaults to a "session" child of root, so the destructor's removal of
    // root takes it too.
    explicit RouterHarness(std::filesystem::path root) : RouterHarness(root, root / "session") {}
    // With a session folder of the caller's, made (when it can be) only if missing.
    RouterHarness(std::filesystem::path root, std::filesystem::path session)
        : root_(std::move(root)),
          state(std::move(session)),
          context{state, tasks, files, clipboard, {}, [this](const std::string& k) -> std::optional<std::string> {
                      // Environment lookups made through the context read the env map, so a test
                      // sets a variable by inserting it there; a missing key gives nullopt.
                      auto it = env.find(k);
                      if (it == env.end()) return std::nullopt;
                      return it->second;
                  }} {
        std::error_code ec;
        std::filesystem::create_directories(state.session_dir, ec);
    }
    ~RouterHarness() {
        // Queued tasks are waited for first, so none still uses state, files, clipboard or the
        // folder while they are destroyed or removed.
        tasks.wait_idle();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    struct Sent {
        bool handled;
        std::shared_ptr<RecordingReply> reply;
    };

    // Returns as soon as the router does; a task command may answer later on another thread, so
    // callers wait on the reply. nlohmann::json::parse throws on malformed args_json.
    Sent send(const std::string& name, const std::string& args_json = "{}") {
        auto reply = std::make_shared<RecordingReply>();
        const bool handled = backend::command_router({name, nlohmann::json::parse(args_json), reply}, context);
        return {handled, reply};
    }

    // Sends and waits for the answer.
    Answer call(const std::string& name, const std::string& args_json = "{}") {
        auto sent = send(name, args_json);
        EXPECT_TRUE(sent.handled) << name;
        auto a = sent.reply->wait();
        EXPECT_TRUE(a.has_value()) << name << " was not answered";
        // Waiting for idle tasks after the first answer lets any second answer arrive before the
        // count is checked.
        tasks.wait_idle();
        EXPECT_EQ(sent.reply->count(), 1u) << name << " answered more than once";
        // A missing answer becomes a failed placeholder, so the calling test goes on after the
        // EXPECT failure.
        return a.value_or(Answer{false, "<no answer>", {}});
    }

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;

public:
    backend::AppState state;
    backend::TaskRuntime tasks;
    FakeFileManager files;
    FakeClipboard clipboard;
    std::map<std::string, std::string> env;
    // Members initialise in declaration order, and context is built from state, tasks, files and
    // clipboard and captures this for env, so it has to be declared after all of them.
    backend::CommandContext context;
};

}  // namespace quillory::test

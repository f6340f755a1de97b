// Task commands running at once: two ingests, an export and a clear share one session; tasks held
// open never keep another from answering.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/task_runtime.hpp"
#include "photo_fixtures.hpp"
#include "router_harness.hpp"

namespace qt = quillory::test;
using nlohmann::json;

namespace {
// As the program does at start-up, before any thread.
const bool time_zone_settled = (quillory::backend::settle_time_zone(), true);
}  // namespace

// Each archive's members have their times converted to local time, on every ingest at once.
TEST(ConcurrentCommands, ArchivesIngestedAtOnceEachAnswerTheirPhotos) {
    ASSERT_TRUE(time_zone_settled);
    qt::RouterHarness h(qt::fresh_dir("concurrency"));
    std::vector<qt::RouterHarness::Sent> sent;
    for (int i = 0; i < 16; ++i) {
        const auto photo = h.root() / qt::numbered("p", i, ".jpg");
        ASSERT_TRUE(qt::write_jpeg(photo, 40, 30, i));
        const auto other = h.root() / qt::numbered("o", i, ".jpg");
        ASSERT_TRUE(qt::write_jpeg(other, 30, 40, 100 + i));
        const auto zip = h.root() / qt::numbered("a", i, ".zip");
        ASSERT_TRUE(qt::write_zip(zip, {{"x/p.jpg", qt::file_bytes(photo)}, {"o.jpg", qt::file_bytes(other)}}));
        sent.push_back(h.send("ingest_paths", json{{"paths", {zip.string()}}}.dump()));
    }
    std::set<std::string> paths;
    for (auto& s : sent) {
        auto a = s.reply->wait();
        ASSERT_TRUE(a && a->ok) << (a ? a->text : "no answer");
        const json r = json::parse(a->text);
        ASSERT_EQ(r["photos"].size(), 2u) << r;
        for (const auto& p : r["photos"]) {
            EXPECT_TRUE(p["error"].is_null()) << p;
            EXPECT_TRUE(paths.insert(h.state.path_of(p["id"]).value().string()).second) << "a member extracted twice";
        }
    }
    EXPECT_EQ(paths.size(), 32u);
}

TEST(ConcurrentCommands, IngestsExportAndClearEachAnswerOnceWithUniqueIds) {
    qt::RouterHarness h(qt::fresh_dir("concurrency"));
    std::vector<std::filesystem::path> a, b;
    for (int i = 0; i < 6; ++i) {
        a.push_back(h.root() / qt::numbered("a", i, ".jpg"));
        b.push_back(h.root() / qt::numbered("b", i, ".jpg"));
        ASSERT_TRUE(qt::write_jpeg(a.back(), 120, 90, i));
        ASSERT_TRUE(qt::write_jpeg(b.back(), 90, 120, 100 + i));
    }
    // Photos already in the session for the export to work on.
    auto first = json::parse(h.call("ingest_paths", json{{"paths", {a[0].string(), b[0].string()}}}.dump()).text);
    ASSERT_EQ(first["photos"].size(), 2u);

    auto to_args = [](const std::vector<std::filesystem::path>& ps) {
        json list = json::array();
        for (const auto& p : ps) list.push_back(p.string());
        return json{{"paths", list}}.dump();
    };
    const json req = {{"req",
                       {{"items", {{{"id", 1}, {"new_name", "one"}}, {{"id", 2}, {"new_name", "two"}}}},
                        {"out_dir", (h.root() / "out").string()},
                        {"budget_bytes", 200000}}}};

    for (int round = 0; round < 3; ++round) {
        const auto id_before = h.state.next_photo_id.load();
        auto ingest_a = h.send("ingest_paths", to_args(a));
        auto exported = h.send("export_batch", req.dump());
        auto ingest_b = h.send("ingest_paths", to_args(b));
        auto cleared = h.send("clear_session");
        for (auto* s : {&ingest_a, &exported, &ingest_b, &cleared}) ASSERT_TRUE(s->handled);
        h.tasks.wait_idle();
        for (auto* s : {&ingest_a, &exported, &ingest_b, &cleared}) EXPECT_EQ(s->reply->count(), 1u);

        std::set<std::uint64_t> ids;
        for (auto* s : {&ingest_a, &ingest_b}) {
            auto answer = s->reply->wait();
            ASSERT_TRUE(answer && answer->ok);
            const json r = json::parse(answer->text);
            ASSERT_EQ(r["photos"].size(), 6u);
            std::uint64_t last = 0;
            for (const auto& p : r["photos"]) {
                const std::uint64_t id = p["id"];
                EXPECT_GT(id, last) << "ids increase in candidate order within one call";
                last = id;
                EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
                EXPECT_TRUE(p["error"].is_null()) << p["error"];
            }
        }
        EXPECT_EQ(ids.size(), 12u);
        EXPECT_EQ(*ids.begin(), id_before);
        EXPECT_EQ(*ids.rbegin(), id_before + 11);
        EXPECT_EQ(cleared.reply->wait()->text, "null");

        // Whatever order the export ran in, it answered a whole record or one failure text.
        auto ex = exported.reply->wait();
        ASSERT_TRUE(ex);
        if (ex->ok) {
            EXPECT_EQ(json::parse(ex->text)["files"].size(), 2u);
        } else {
            EXPECT_FALSE(ex->text.empty());
        }

        // Put photos 1 and 2 back under their ids for the next round's export.
        h.state.remember(1, a[0]);
        h.state.remember(2, b[0]);
    }
}

namespace {

// A reply that holds the task answering through it on its thread until released: the task is busy
// for as long as the test wants, without any file that blocks a read.
class HeldReply : public quillory::backend::Reply {
public:
    void ok(std::string json) override { hold(true, std::move(json)); }
    void fail(std::string text) override { hold(false, std::move(text)); }

    // Lets the held task go on; true once it had come to answer.
    bool release(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        const bool arrived = cv_.wait_for(lock, limit, [this] { return holding_; });
        released_ = true;
        cv_.notify_all();
        return arrived;
    }
    std::optional<qt::Answer> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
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
    void hold(bool ok, std::string text) {
        std::unique_lock lock(mutex_);
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        answers_.push_back({ok, std::move(text), std::this_thread::get_id()});
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool released_ = false;
    std::vector<qt::Answer> answers_;
};

}  // namespace

TEST(ConcurrentCommands, TasksAnswerWhileFourPreviewsAreHeld) {
    qt::RouterHarness h(qt::fresh_dir("concurrency"));
    std::vector<std::shared_ptr<HeldReply>> held;
    struct ReleaseOnExit {  // a failed check must not leave tasks held for the harness to wait on
        std::vector<std::shared_ptr<HeldReply>>& held;
        ~ReleaseOnExit() {
            for (auto& w : held) w->release(std::chrono::seconds(0));
        }
    } release_on_exit{held};
    for (int i = 0; i < 4; ++i) {
        // A photo that is gone: each preview fails, and is held in giving that answer.
        const auto id = h.state.take_id();
        h.state.remember(id, h.root() / qt::numbered("gone", i, ".jpg"));
        held.push_back(std::make_shared<HeldReply>());
        ASSERT_TRUE(quillory::backend::command_router({"get_preview", json{{"id", id}}, held.back()}, h.context));
    }

    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 3; ++i) {
        photos.push_back(h.root() / qt::numbered("photo", i, ".jpg"));
        ASSERT_TRUE(qt::write_jpeg(photos.back(), 200, 150, i));
    }
    const auto id = h.state.take_id();
    h.state.remember(id, photos[0]);

    // A fifth and a sixth task: a preview, and an ingest whose thumbnails run on the pool.
    auto preview = h.send("get_preview", json{{"id", id}}.dump());
    auto ingest = h.send("ingest_paths", json{{"paths", {photos[0].string(), photos[1].string(), photos[2].string()}}}.dump());
    auto preview_answer = preview.reply->wait();
    ASSERT_TRUE(preview_answer) << "a preview waited for held tasks";
    EXPECT_TRUE(preview_answer->ok) << preview_answer->text;
    EXPECT_TRUE(preview_answer->text.starts_with("\"data:image/jpeg;base64,"));
    auto ingest_answer = ingest.reply->wait();
    ASSERT_TRUE(ingest_answer) << "an ingest waited for held tasks";
    ASSERT_TRUE(ingest_answer->ok) << ingest_answer->text;
    EXPECT_EQ(json::parse(ingest_answer->text)["photos"].size(), 3u);
    for (auto& w : held) EXPECT_EQ(w->count(), 0u) << "a held preview answered before its release";

    // Let go, each held preview answers once: its photo is gone.
    for (auto& w : held) EXPECT_TRUE(w->release());
    for (auto& w : held) {
        auto a = w->wait();
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->ok);
    }
    h.tasks.wait_idle();
    for (auto& w : held) EXPECT_EQ(w->count(), 1u);
}

// Task commands running at once: two ingests, an export and a clear share one session; tasks held
// open never keep another from answering.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "photo_fixtures.hpp"
#include "router_harness.hpp"

namespace qt = quillory::test;
using nlohmann::json;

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

// A photo whose bytes never come until released: a named pipe, whose reader waits in open() for a
// writer. Released (also on destruction) by opening the writing end and closing it: the reader then
// sees an empty file.
class HeldPhoto {
public:
    explicit HeldPhoto(std::filesystem::path path) : path_(std::move(path)) {
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~HeldPhoto() { release(); }
    HeldPhoto(const HeldPhoto&) = delete;
    HeldPhoto& operator=(const HeldPhoto&) = delete;

    bool ok() const { return ok_; }
    const std::filesystem::path& path() const { return path_; }

    // True once a reader was there to let go; a non-blocking open fails with ENXIO while none is.
    bool release(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (!ok_ || released_) return released_;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                released_ = true;
                return true;
            }
            if (errno != ENXIO) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::filesystem::path path_;
    bool ok_ = false;
    bool released_ = false;
};

}  // namespace

TEST(ConcurrentCommands, TasksAnswerWhileFourPreviewsAreHeld) {
    qt::RouterHarness h(qt::fresh_dir("concurrency"));
    std::vector<std::unique_ptr<HeldPhoto>> held;
    std::vector<qt::RouterHarness::Sent> waiting;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<HeldPhoto>(h.root() / qt::numbered("held", i, ".jpg")));
        ASSERT_TRUE(held.back()->ok());
        const auto id = h.state.take_id();
        h.state.remember(id, held.back()->path());
        waiting.push_back(h.send("get_preview", json{{"id", id}}.dump()));
        ASSERT_TRUE(waiting.back().handled);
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
    for (auto& w : waiting) EXPECT_EQ(w.reply->count(), 0u) << "a held preview answered before its release";

    // Let go, each held preview answers once: its photo turned out empty.
    for (auto& p : held) EXPECT_TRUE(p->release());
    for (auto& w : waiting) {
        auto a = w.reply->wait();
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->ok);
    }
    h.tasks.wait_idle();
    for (auto& w : waiting) EXPECT_EQ(w.reply->count(), 1u);
}

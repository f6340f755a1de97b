// Task commands running at once: two ingests, an export and a clear share one session.
#include <filesystem>
#include <set>
#include <string>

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

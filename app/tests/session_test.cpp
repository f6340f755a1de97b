// ingest_paths, get_preview and clear_session through the router, on photos made in the test.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "photo_fixtures.hpp"
#include "quillory/engine/media.hpp"
#include "router_harness.hpp"

// The process environment, passed to posix_spawnp so the spawned exiftool runs with the test's own
// variables.
extern char** environ;

namespace qt = quillory::test;
using nlohmann::json;

namespace {

// Every thumbnail and preview answer must start with this prefix; its length is what gets cut off
// before the rest is base64-decoded.
constexpr std::string_view kJpegUrl = "data:image/jpeg;base64,";

// Builds the ingest_paths argument {"paths":[...]} in the order given, which matters because ids
// are handed out in candidate order.
std::string paths_args(const std::vector<std::filesystem::path>& paths) {
    json list = json::array();
    for (const auto& p : paths) list.push_back(p.string());
    return json{{"paths", list}}.dump();
}

// A failed call is only a non-fatal expectation here, but its text is still parsed, so a non-JSON
// error text makes json::parse throw and ends the test at that point.
json ingest(qt::RouterHarness& h, const std::vector<std::filesystem::path>& paths) {
    auto a = h.call("ingest_paths", paths_args(paths));
    EXPECT_TRUE(a.ok) << a.text;
    return json::parse(a.text);
}

// Returns the raw Answer so callers can check both the ok flag and the exact error text.
qt::Answer preview(qt::RouterHarness& h, std::uint64_t id) {
    return h.call("get_preview", json{{"id", id}}.dump());
}

}  // namespace

// An empty list must not spend an id: the counter stays at its starting value 1 and every skip
// count in the answer is zero.
TEST(IngestPaths, EmptyListAnswersAnEmptyResultAndUsesNoId) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    auto a = h.call("ingest_paths", R"({"paths":[]})");
    EXPECT_EQ(a.text, R"({"photos":[],"duplicates_skipped":0,"videos_skipped":0,"other_skipped":0,"zip_errors":[]})");
    EXPECT_EQ(h.state.next_photo_id.load(), 1u);
}

TEST(IngestPaths, GivesConsecutiveIdsInCandidateOrderAndRecordsEveryPath) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    std::vector<std::filesystem::path> files;
    // Sizes differ so the thumbnails take different times; the order given is not name order.
    for (int i = 0; i < 10; ++i) {
        // Names come from (i*7)%10, giving p0, p7, p4, p1, p8, p5, p2, p9, p6, p3; since 7 and 10
        // share no factor each digit appears once and the list is out of name order.
        files.push_back(h.root() / qt::numbered("p", (i * 7) % 10, ".jpg"));
        // Width falls from 580 at i=0 to 40 at i=9 while height rises from 30 to 120, so every
        // file has its own size and its own expected dimensions.
        ASSERT_TRUE(qt::write_jpeg(files.back(), 40 + 60 * (9 - i), 30 + 10 * i, i));
    }
    const json r = ingest(h, files);
    ASSERT_EQ(r["photos"].size(), 10u);
    // Entry i must describe files[i] and carry id i+1, so the answer follows the order given, not
    // the order in which thumbnails finish.
    for (std::size_t i = 0; i < 10; ++i) {
        const json& p = r["photos"][i];
        EXPECT_EQ(p["id"], i + 1);
        EXPECT_EQ(p["display_name"], files[i].filename().string());
        EXPECT_EQ(p["bytes"], std::filesystem::file_size(files[i]));
        EXPECT_EQ(p["width"], 40 + 60 * (9 - static_cast<int>(i)));
        EXPECT_EQ(p["height"], 30 + 10 * static_cast<int>(i));
        EXPECT_EQ(p["kind"], "Jpeg");
        EXPECT_TRUE(p["error"].is_null());
        EXPECT_TRUE(p["date_taken"].is_null());
        const std::string thumb = p["thumb"];
        ASSERT_TRUE(thumb.starts_with(kJpegUrl));
        // The thumbnail's own pixel size is read back from the decoded JPEG; its longer side must
        // not exceed 160, the limit also passed to make_thumbnail in the next test.
        const auto [tw, th] = qt::jpeg_size(qt::base64_decode(thumb.substr(kJpegUrl.size())));
        EXPECT_GT(tw, 0);
        EXPECT_LE(std::max(tw, th), 160);
        // The state maps each id to its source path, which get_preview and export_batch later
        // resolve.
        EXPECT_EQ(h.state.path_of(i + 1), files[i]);
    }
    // Ten photos used ids 1 to 10, leaving the counter at 11.
    EXPECT_EQ(h.state.next_photo_id.load(), 11u);
}

TEST(IngestPaths, ListsAnUndecodablePhotoWithItsErrorAndStillGivesItAnId) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    const auto good = h.root() / "good.jpg";
    const auto broken = h.root() / "broken.jpg";
    ASSERT_TRUE(qt::write_jpeg(good, 32, 32, 1));
    qt::write_broken_jpeg(broken);

    // broken is listed first so it takes id 1, showing that a failed decode still consumes an id
    // in order.
    const json r = ingest(h, {broken, good});
    ASSERT_EQ(r["photos"].size(), 2u);
    const json& bad = r["photos"][0];
    EXPECT_EQ(bad["id"], 1);
    EXPECT_EQ(bad["width"], 0);
    EXPECT_EQ(bad["height"], 0);
    EXPECT_TRUE(bad["date_taken"].is_null());
    EXPECT_TRUE(bad["thumb"].is_null());
    ASSERT_TRUE(bad["error"].is_string());
    // The expected text comes from calling make_thumbnail on the same file with the same 160
    // limit, so the ingest answer must pass that message through unchanged.
    EXPECT_EQ(bad["error"], quillory::engine::make_thumbnail(broken, 160).error());
    EXPECT_EQ(r["photos"][1]["id"], 2);
    EXPECT_TRUE(r["photos"][1]["error"].is_null());
    EXPECT_EQ(h.state.path_of(1), broken) << "a failed thumbnail keeps its id in the map";

    // The id is known, so the failure must be the decoder's reason rather than the unknown-id
    // text.
    auto p = preview(h, 1);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.text, "unknown photo id");
}

TEST(IngestPaths, CarriesTheCaptureDateOfTheThumbnail) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    const auto dated = h.root() / "dated.jpg";
    ASSERT_TRUE(qt::write_jpeg(dated, 48, 32, 2));
    // -overwrite_original makes exiftool edit the file in place, so the same path is ingested
    // afterwards.
    std::vector<std::string> argv_text{"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 12:34:56",
                                       dated.string()};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // A failure to start exiftool, an abnormal end or a non-zero exit skips the test instead of
    // failing it, since the tool may be absent.
    if (::posix_spawnp(&pid, "exiftool", nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        GTEST_SKIP() << "exiftool could not tag the photo";
    }
    const json r = ingest(h, {dated});
    ASSERT_EQ(r["photos"].size(), 1u);
    // The answer uses dashes inside the date, unlike the colon-separated value written into the
    // metadata.
    EXPECT_EQ(r["photos"][0]["date_taken"], "2024-05-01 12:34:56");
    EXPECT_TRUE(r["photos"][0]["error"].is_null());
}

TEST(IngestPaths, SameFileInTwoCallsGetsTwoIdsAndClearKeepsTheNumbering) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    const auto file = h.root() / "a.jpg";
    ASSERT_TRUE(qt::write_jpeg(file, 20, 20, 3));
    EXPECT_EQ(ingest(h, {file})["photos"][0]["id"], 1);
    // Repeat ingestion across calls is not treated as a duplicate; the same file gets a fresh id
    // 2.
    EXPECT_EQ(ingest(h, {file})["photos"][0]["id"], 2);
    EXPECT_TRUE(preview(h, 2).ok);

    // clear_session answers JSON null.
    EXPECT_EQ(h.call("clear_session").text, "null");
    struct stat st{};
    // Clearing keeps the session folder itself, still with permissions 0700.
    ASSERT_EQ(::stat(h.state.session_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // After clearing, both ids answer the unknown-id text.
    for (std::uint64_t id : {1u, 2u}) {
        auto p = preview(h, id);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.text, "unknown photo id");
    }
    // Clearing does not reset the counter, so the next id is 3.
    EXPECT_EQ(ingest(h, {file})["photos"][0]["id"], 3);
}

TEST(IngestPaths, APathWithANulCountsAsSkippedInsteadOfReadingTheFileBeforeIt) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    const auto photo = h.root() / "a.jpg";
    ASSERT_TRUE(qt::write_jpeg(photo, 32, 24, 1));
    // The (pointer, 5) constructor keeps the embedded NUL, giving ".../a.jpg\0.png"; a C-string
    // call would open a.jpg, so the path must instead be counted in other_skipped.
    const json args = {{"paths", {photo.string() + std::string("\0.png", 5)}}};
    auto a = h.call("ingest_paths", args.dump());
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, R"({"photos":[],"duplicates_skipped":0,"videos_skipped":0,"other_skipped":1,"zip_errors":[]})");
    // No id is spent on the rejected path.
    EXPECT_EQ(h.state.next_photo_id.load(), 1u);
}

TEST(GetPreview, AnswersABoundedJpegDataUrlOrTheReasonItCannot) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    const auto big = h.root() / "big.jpg";
    // A 2000x1000 source is scaled so its long side is 1280: 1000*1280/2000 = 640, hence the
    // expected 1280x640.
    ASSERT_TRUE(qt::write_jpeg(big, 2000, 1000, 5));
    ASSERT_EQ(ingest(h, {big})["photos"][0]["id"], 1);

    auto p = preview(h, 1);
    ASSERT_TRUE(p.ok) << p.text;
    // A successful answer is a JSON string holding the data URL, so it is parsed before the prefix
    // check.
    const std::string url = json::parse(p.text);
    ASSERT_TRUE(url.starts_with(kJpegUrl));
    const auto [w, hgt] = qt::jpeg_size(qt::base64_decode(url.substr(kJpegUrl.size())));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(hgt, 640);

    // Id 99 was never handed out, so the lookup itself fails.
    auto unknown = preview(h, 99);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "unknown photo id");

    // A deleted source answers the preview maker's own text; the id stays known.
    std::filesystem::remove(big);
    // The expected text comes from make_preview with the same path and limit, so the check does
    // not depend on its wording; asking twice shows the failure is repeatable.
    const std::string expected = quillory::engine::make_preview(big, 1280).error();
    for (int i = 0; i < 2; ++i) {
        auto gone = preview(h, 1);
        EXPECT_FALSE(gone.ok);
        EXPECT_EQ(gone.text, expected);
    }
}

TEST(GetPreview, APhotoSwappedForAFifoAnswersAtOnceWithTheReason) {
    qt::RouterHarness h(qt::fresh_dir("session"));
    const auto photo = h.root() / "swap.jpg";
    ASSERT_TRUE(qt::write_jpeg(photo, 64, 48, 1));
    ASSERT_EQ(ingest(h, {photo})["photos"][0]["id"], 1);
    std::filesystem::remove(photo);
    // Opening a FIFO for reading blocks until a writer opens it, so any reader that opens the file
    // before checking its type would hang here.
    ASSERT_EQ(::mkfifo(photo.c_str(), 0600), 0);
    // Before, each waited for a writer that never came. The exports take the copy path, the
    // re-encoding path with a kept decode, and the budget path.
    const std::string out = (h.root() / "out").string();
    const std::string exports[] = {
        json{{"req", {{"items", {{{"id", 1}, {"new_name", "a"}}}}, {"out_dir", out}}}}.dump(),
        json{{"req", {{"items", {{{"id", 1}, {"new_name", "b"}, {"format", "png"}}}}, {"out_dir", out}}}}.dump(),
        json{{"req", {{"items", {{{"id", 1}, {"new_name", "c"}}}}, {"out_dir", out}, {"budget_bytes", 5000}}}}.dump(),
    };
    auto p = preview(h, 1);
    EXPECT_FALSE(p.ok);
    // Preview and each of the three exports must fail at once with the path followed by ": not a
    // regular file".
    EXPECT_EQ(p.text, photo.string() + ": not a regular file");
    for (const auto& args : exports) {
        auto e = h.call("export_batch", args);
        EXPECT_FALSE(e.ok) << args;
        EXPECT_EQ(e.text, photo.string() + ": not a regular file") << args;
    }
}

TEST(SessionFolder, IsNamedAfterTheUnixTimeInMillisecondsUnderVantrell) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point when;
        const char* name;
    };
    // Sub-millisecond parts are truncated (1700000000123999 µs gives 123 at the end), and times at
    // or before the epoch, including -1 ms and a point 30 years earlier, all give session-0.
    const Case cases[] = {
        {system_clock::time_point(milliseconds(1700000000123)), "session-1700000000123"},
        {system_clock::time_point(microseconds(1700000000123999)), "session-1700000000123"},  // truncated
        {system_clock::time_point(milliseconds(0)), "session-0"},
        {system_clock::time_point(milliseconds(-1)), "session-0"},
        {system_clock::time_point(seconds(-86400LL * 365 * 30)), "session-0"},
    };
    for (const auto& c : cases) {
        // With the base given directly, the result is the base joined with vantrell and the
        // session name.
        EXPECT_EQ(quillory::backend::session_folder_path("/tmp/x", c.when),
                  std::filesystem::path("/tmp/x/vantrell") / c.name);
    }
}

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
public:
    // Saves the current value, or nullopt if unset, before the change; a nullopt value unsets the
    // variable.
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores in reverse order, so if one name was set twice, its value from before the first set
    // is written last and wins.
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    // Each variable's name and its value from before the matching set call, in call order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Owner given to planted folders so they belong to a user other than the root that runs these
// tests.
constexpr uid_t kOtherUser = 12345;

// lstat reports on the path itself, so a symlink is not followed; a missing path gives 0, which
// never equals 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder that another user made first, with `mode`.
void plant(const fs::path& dir, mode_t mode) {
    fs::create_directories(dir);
    // chown to another uid needs root, which is why the callers skip without it.
    ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0) << "tests need to be able to chown";
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

// False for a missing folder as well as an empty one.
bool has_entries(const fs::path& dir) { return fs::exists(dir) && !fs::is_empty(dir); }

}  // namespace

// The session folder sits where no other user can read, hide or swap what is extracted into it.
TEST(SessionFolder, IsMadeOnlyInAFolderPrivateToTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
    // Where the session folder is expected: under the runtime folder, under the cache folder, or
    // not made at all.
    enum class Where { Runtime, Cache, Nowhere };
    struct Case {
        const char* name;
        // Runs after the runtime folder is made 0700 and before the environment is set, to spoil
        // one of the candidate folders.
        std::function<void(const fs::path& runtime, const fs::path& cache)> setup;
        // When false, XDG_RUNTIME_DIR is unset so only the cache folder remains a candidate.
        bool runtime_set;
        Where expected;
    };
    const Case cases[] = {
        {"private runtime folder", [](const fs::path&, const fs::path&) {}, true, Where::Runtime},
        {"runtime folder open to all", [](const fs::path& rt, const fs::path&) { ::chmod(rt.c_str(), 0777); }, true,
         Where::Cache},
        {"runtime folder of another user",
         [](const fs::path& rt, const fs::path&) { ASSERT_EQ(::chown(rt.c_str(), kOtherUser, kOtherUser), 0); }, true,
         Where::Cache},
        {"app folder planted 0755 by another user",
         [](const fs::path& rt, const fs::path&) { plant(rt / "vantrell", 0755); }, true, Where::Cache},
        {"app folder planted 0777 by another user",
         [](const fs::path& rt, const fs::path&) { plant(rt / "vantrell", 0777); }, true, Where::Cache},
        {"app folder a link to another folder",
         [](const fs::path& rt, const fs::path&) {
             // vantrell is a symlink to elsewhere; nothing may be written in elsewhere, which is
             // checked after each case.
             fs::create_directories(rt.parent_path() / "elsewhere");
             fs::create_directory_symlink(rt.parent_path() / "elsewhere", rt / "vantrell");
         },
         true, Where::Cache},
        {"own app folder left open is closed again",
         [](const fs::path& rt, const fs::path&) {
             // A folder the user owns but left 0777 is accepted after being narrowed to 0700,
             // unlike the same mode on another user's folder.
             fs::create_directories(rt / "vantrell");
             ::chmod((rt / "vantrell").c_str(), 0777);
         },
         true, Where::Runtime},
        {"no runtime folder, cache folder still missing", [](const fs::path&, const fs::path&) {}, false,
         Where::Cache},
        {"both planted by another user",
         [](const fs::path& rt, const fs::path& cache) {
             // Both candidates are owned by another user, so no place qualifies.
             plant(rt / "vantrell", 0777);
             fs::create_directories(cache);
             plant(cache / "vantrell", 0777);
         },
         true, Where::Nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root, removed at the end of the loop body, so cases cannot see
        // each other's folders.
        const fs::path root = qt::fresh_dir("sessionfolder");
        const fs::path runtime = root / "runtime";
        // The cache folder does not exist yet, so choosing it means creating it and its vantrell
        // folder.
        const fs::path cache = root / "home" / "cache";  // missing until needed
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        c.setup(runtime, cache);
        // env restores both variables when each iteration ends.
        EnvScope env;
        env.set("XDG_RUNTIME_DIR", c.runtime_set ? std::optional(runtime.string()) : std::nullopt);
        env.set("XDG_CACHE_HOME", cache.string());

        const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
        const fs::path made = quillory::backend::create_session_folder(now);
        // Both calls use the same millisecond, so the second must produce a distinct folder.
        const fs::path again = quillory::backend::create_session_folder(now);
        // starts_with rather than equality, because the second folder's name must differ even
        // though the millisecond is the same.
        EXPECT_TRUE(made.filename().string().starts_with("session-1700000000123")) << made;
        switch (c.expected) {
            case Where::Runtime:
            case Where::Cache: {
                const fs::path app = (c.expected == Where::Runtime ? runtime : cache) / "vantrell";
                EXPECT_EQ(made.parent_path(), app);
                EXPECT_TRUE(fs::is_directory(made));
                EXPECT_EQ(mode_of(made), 0700u);
                EXPECT_EQ(mode_of(app), 0700u);
                EXPECT_NE(made, again) << "the same millisecond gives a new folder";
                EXPECT_TRUE(fs::is_directory(again));
                break;
            }
            case Where::Nowhere:
                // With no private place the path is still named under kNoSessionBase/vantrell, but
                // nothing is created there.
                EXPECT_EQ(made.parent_path(), quillory::backend::kNoSessionBase / "vantrell");
                EXPECT_FALSE(fs::exists(made));
                break;
        }
        // Nothing lands in another user's folder, nor behind a link.
        if (fs::is_directory(runtime / "vantrell") && mode_of(runtime / "vantrell") != 0700) {
            EXPECT_FALSE(has_entries(runtime / "vantrell"));
        }
        EXPECT_FALSE(has_entries(root / "elsewhere"));
        if (c.expected == Where::Nowhere) {
            EXPECT_FALSE(has_entries(runtime / "vantrell"));
            EXPECT_FALSE(has_entries(cache / "vantrell"));
        }
        fs::remove_all(root);
    }
}

// A photo taken out of an archive lies in a folder only its user can enter; with no private place
// for it, it is skipped rather than written where another user could reach or replace it.
TEST(SessionFolder, ArchivePhotosAreExtractedOnlyWhereOthersCannotReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
    // Runs once with private folders and once with both app folders planted 0777 by another user.
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "app folders planted by another user" : "private folders");
        const fs::path root = qt::fresh_dir("sessionzip");
        const fs::path runtime = root / "runtime";
        const fs::path cache = root / "cache";
        fs::create_directories(runtime);
        fs::create_directories(cache);
        if (planted) {
            plant(runtime / "vantrell", 0777);
            plant(cache / "vantrell", 0777);
        }
        EnvScope env;
        env.set("XDG_RUNTIME_DIR", runtime.string());
        env.set("XDG_CACHE_HOME", cache.string());
        const fs::path photo = root / "p.jpg";
        ASSERT_TRUE(qt::write_jpeg(photo, 40, 30, 3));
        const fs::path zip = root / "a.zip";
        // The photo sits in a zip under inner/, so ingesting it means extracting it somewhere on
        // disk.
        ASSERT_TRUE(qt::write_zip(zip, {{"inner/p.jpg", qt::file_bytes(photo)}}));

        // The harness uses whatever folder create_session_folder picks under the overridden XDG
        // variables.
        qt::RouterHarness h(root, quillory::backend::create_session_folder());
        const json r = ingest(h, {zip});
        if (!planted) {
            ASSERT_EQ(r["photos"].size(), 1u) << r;
            const fs::path member = h.state.path_of(r["photos"][0]["id"]).value();
            // Some folder on the way down from the session folder is closed to everyone else.
            bool closed = false;
            // Walks up from the extracted photo's folder, stopping at runtime or the filesystem
            // root, looking for a folder with no group or other bits set.
            for (fs::path p = member.parent_path(); p != runtime && p.has_relative_path(); p = p.parent_path())
                closed = closed || (mode_of(p) & 077) == 0;
            EXPECT_TRUE(closed) << member;
            // rfind at position 0 checks for a prefix: the extracted photo must lie inside the
            // session folder.
            EXPECT_EQ(member.string().rfind(h.state.session_dir.string(), 0), 0u) << member;
        } else {
            // With no private session folder, the archive is counted in other_skipped and nothing
            // is written into either planted folder.
            EXPECT_EQ(r["photos"].size(), 0u) << r;
            EXPECT_EQ(r["other_skipped"], 1);
            EXPECT_FALSE(has_entries(runtime / "vantrell"));
            EXPECT_FALSE(has_entries(cache / "vantrell"));
        }
    }
}

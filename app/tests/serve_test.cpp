// quillory-dev serve as black-box tests drive it: one session, numbered answer lines.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "photo_fixtures.hpp"
#include "router_harness.hpp"

namespace qt = quillory::test;
using nlohmann::json;

namespace {

// The tool is looked for under the build folder; each test skips when it is not there.
const std::filesystem::path kDev = std::filesystem::path(QUILLORY_BINARY_DIR) / "tools" / "quillory-dev";

// Runs serve with `args` on `input`, TMPDIR and XDG_RUNTIME_DIR set to `tmp`; answers by seq.
std::map<int, json> serve(const std::filesystem::path& tmp, const std::string& input,
                          const std::vector<std::string>& args) {
    // Requests go to a file that becomes the child's stdin, and stdout goes to another file, so
    // the output is read only after the child has exited.
    const auto in = tmp / "in.jsonl";
    const auto out_file = tmp / "out.jsonl";
    std::ofstream(in) << input;

    std::vector<std::string> argv_text{kDev.string(), "serve"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argv_text, which has to outlive the spawn; the list ends with nullptr as
    // posix_spawn requires.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string tmpdir = "TMPDIR=" + tmp.string();
    std::string runtime = "XDG_RUNTIME_DIR=" + tmp.string();
    // The environment holds only these two variables, so the child inherits nothing else from the
    // test's environment.
    std::vector<char*> envp{tmpdir.data(), runtime.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be the full path.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::map<int, json> out;
    EXPECT_EQ(rc, 0);
    if (rc != 0) return out;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit with status 0 passes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream lines(out_file);
    // Each output line is one JSON answer keyed by its seq; json::parse throws on a line that is
    // not JSON, and a failed emplace means a seq came twice.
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
    // Key 2 is absent because the blank second line got no answer.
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
    // A zero exit from the shell means the decode succeeded; any failure, a missing python3
    // included, gives a non-zero exit and so false.
    const std::string cmd = "python3 -c 'import sys; open(sys.argv[1], \"rb\").read().decode(\"utf-8\", \"strict\")' '" +
                            file.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// The file names hold byte 0xFE, which is not valid UTF-8. The output file must still decode
// strictly, with that byte shown as the UTF-8 replacement character in photo errors, archive
// errors and later answers about photo 1.
TEST(DevServe, PrintsOnlyUtf8AndRefusesLinesWithANulByte) {
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "quillory-dev not built";
    const auto tmp = qt::fresh_dir("serve");
    const auto in = tmp / "in";
    std::filesystem::create_directories(in);
    // A broken JPEG, so ingest lists the photo with an error instead of failing the whole call.
    qt::write_broken_jpeg(in / "bad\xFE.jpg");
    // A file named .zip holding only a short header and filler, which ingest reports among
    // zip_errors.
    std::ofstream(in / "arch\xFE.zip", std::ios::binary) << "PK\x03\x04" << std::string(64, 'z');
    const std::string folder = in.string();
    // A NUL in the middle of a line gets that line only the refusal, so the four lines give
    // exactly four answers.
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
    // Photo 1 is the broken file, so export and preview of id 1 both fail with its error, shown
    // with the replaced name.
    EXPECT_TRUE(answers[2]["error"].get<std::string>().starts_with(shown + ": ")) << answers[2];
    EXPECT_EQ(answers[3]["error"], "request line holds a NUL byte");
    EXPECT_TRUE(answers[4]["error"].get<std::string>().starts_with(shown + ": ")) << answers[4];
    std::filesystem::remove_all(tmp);
}

namespace {

// An empty member leaves that limit unset.
struct Limits {
    std::optional<rlim_t> threads;        // RLIMIT_NPROC; the child then runs as another user
    std::optional<rlim_t> address_space;  // RLIMIT_AS, bytes
};

// Used as both the user and group id when the child gives up root.
constexpr uid_t kLimitedUser = 12345;

// status stays -1 when no child ran; repeated counts duplicate seq values and lines that are not
// answers.
struct ServeRun {
    int status = -1;
    std::map<int, json> answers;
    int repeated = 0;
};

// Runs serve in a child under `limits`, feeding `first` and, once line 1 is answered, `rest`.
// The root user is exempt from the process limit, so the child drops to another user for it.
ServeRun serve_limited(const std::filesystem::path& tmp, const std::string& first, const std::string& rest,
                       const Limits& limits) {
    ServeRun run;
    const auto runtime = tmp / "runtime";
    std::filesystem::create_directories(runtime);
    if (limits.threads) {
        // The child runs as the other user under the thread limit, so the runtime folder is handed
        // to it first, or it could not make its session folder there.
        EXPECT_EQ(::chown(runtime.c_str(), kLimitedUser, kLimitedUser), 0);
    }
    ::chmod(runtime.c_str(), 0700);

    int in[2], out[2];
    // dup2 gives fds 0 and 1 without close-on-exec while the originals close at exec, so the child
    // keeps only stdin and stdout from the pipes; the write end of in must not stay open in the
    // child, or serve would never see end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return run;
    // Strings are built before fork, so the child need not allocate between fork and exec.
    std::string dev = kDev.string();
    std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (limits.address_space) {
            rlimit r{*limits.address_space, *limits.address_space};
            // Limits are set only in the child; RLIMIT_AS caps its whole address space. The exit
            // codes 120, 121 and 122 tell which step failed.
            if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(120);
        }
        if (limits.threads) {
            rlimit r{*limits.threads, *limits.threads};
            // RLIMIT_NPROC is set while still root, then setgid before setuid, since once the user
            // id is dropped the group can no longer be changed.
            if (::setrlimit(RLIMIT_NPROC, &r) != 0 || ::setgid(kLimitedUser) != 0 || ::setuid(kLimitedUser) != 0)
                ::_exit(121);
        }
        char* argv[] = {dev.data(), const_cast<char*>("serve"), nullptr};
        char* envp[] = {runtime_env.data(), nullptr};
        ::execve(argv[0], argv, envp);
        ::_exit(122);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed in the parent, the read on out[0] ends when the child exits.
    if (pid < 0) return run;

    std::mutex mutex;
    std::condition_variable first_answered;
    bool got_first = false;
    // A separate writer thread feeds stdin while this thread drains stdout, so neither pipe fills
    // and stalls both processes. It sends the first line, waits up to 120 seconds for seq 1, sends
    // the rest, then closes stdin so serve sees end of input.
    std::thread writer([&] {
        auto write_all = [&](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
                // A write error or zero write stops the feed.
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        };
        write_all(first);
        {
            std::unique_lock lock(mutex);
            first_answered.wait_for(lock, std::chrono::seconds(120), [&] { return got_first; });
        }
        write_all(rest);
        ::close(in[1]);
    });
    std::string pending;
    char chunk[65536];
    // Output comes in arbitrary chunks; bytes stay in pending until a newline completes a line.
    for (;;) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        // Each complete line is parsed without exceptions; what follows the last newline waits for
        // the next read.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            json answer = json::parse(pending.substr(0, nl), nullptr, false);
            if (answer.is_discarded() || !answer.contains("seq")) {
                ++run.repeated;  // counted as a fault all the same
                continue;
            }
            const int seq = answer["seq"].get<int>();
            if (!run.answers.emplace(seq, std::move(answer)).second) ++run.repeated;
            if (seq == 1) {
                std::lock_guard lock(mutex);
                got_first = true;
                first_answered.notify_all();
            }
        }
    }
    {
        std::lock_guard lock(mutex);
        got_first = true;  // the child ended without it: let the writer go
        first_answered.notify_all();
    }
    // The writer is joined before out[0] is closed and the child reaped, so it has finished with
    // the pipe.
    writer.join();
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

// dump() escapes control characters, so a request never holds a raw newline and stays one line.
std::string line(const json& request) { return request.dump() + "\n"; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShadowMemory = true;  // the sanitizers reserve terabytes: no address-space limit fits
#else
constexpr bool kShadowMemory = false;
#endif
#if defined(__SANITIZE_THREAD__)
// The instrumented pool library lives in root's home, which the other user cannot read; the child
// would load the plain one, whose hand-offs the sanitizer cannot see.
constexpr bool kOtherUserLoadsOtherLibraries = true;
#else
constexpr bool kOtherUserLoadsOtherLibraries = false;
#endif

}  // namespace

// A thousand previews and a hundred ingests at once, with few threads or little memory to be had:
// every line is answered once, and the process ends normally.
TEST(DevServe, AnswersEveryCallUnderThreadAndMemoryLimits) {
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "quillory-dev not built";
    struct Case {
        const char* name;
        Limits limits;
        int photo_side;  // pixels on the long side of the photos previewed
        int previews;
        int ingest_every;  // previews between two more ingests; 0 for none
        bool every_preview_ok;
    };
    // Out of memory, the data-parallel pool itself can fail (it is not built to run out), so
    // there the previews run alone, after the first ingest.
    const Case cases[] = {
        {"60 threads for the user", {60, std::nullopt}, 400, 1000, 10, true},
        {"4 threads for the user, fewer than the cores", {4, std::nullopt}, 400, 300, 10, true},
        {"1 GiB of address space", {std::nullopt, rlim_t{1} << 30}, 4000, 300, 0, false},
    };
    // GTEST_SKIP returns from the whole test, so without root the cases after it do not run
    // either; continue below skips only one case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limits.threads && ::geteuid() != 0) {
            GTEST_SKIP() << "the process limit needs another user to apply to";
        }
        if (c.limits.address_space && kShadowMemory) continue;
        if (c.limits.threads && kOtherUserLoadsOtherLibraries) continue;
        const auto tmp = qt::fresh_dir("servelimits");
        std::vector<std::string> photos;
        // Only the first two photos, the ones previewed, get photo_side; the rest are 96 wide.
        // Height is side * 3 / 4, so 400 gives 300 and 4000 gives 3000.
        for (int i = 0; i < 16; ++i) {
            photos.push_back((tmp / qt::numbered("p", i, ".jpg")).string());
            const int side = i < 2 ? c.photo_side : 96;
            ASSERT_TRUE(qt::write_jpeg(photos.back(), side, side * 3 / 4, i));
        }
        // The first line ingests all sixteen photos, giving ids 1 and 2 that previews use once it
        // is answered.
        const std::string first = line({{"cmd", "ingest_paths"}, {"args", {{"paths", photos}}}});
        std::string rest;
        int ingests = 0;
        for (int i = 0; i < c.previews; ++i) {
            rest += line({{"cmd", "get_preview"}, {"args", {{"id", 1 + i % 2}}}});
            // An ingest follows each preview with i a multiple of ingest_every: for 1000 previews
            // every 10 that is 100 ingests, so lines = 1 + 1000 + 100 = 1101.
            if (c.ingest_every > 0 && i % c.ingest_every == 0) {
                rest += line({{"cmd", "ingest_paths"}, {"args", {{"paths", photos}}}});
                ++ingests;
            }
        }
        const ServeRun run = serve_limited(tmp, first, rest, c.limits);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
        EXPECT_EQ(run.repeated, 0);
        const int lines = 1 + c.previews + ingests;
        EXPECT_EQ(run.answers.size(), static_cast<std::size_t>(lines));
        int out_of_memory = 0;
        for (const auto& [seq, answer] : run.answers) {
            // Ingest answers are objects and preview answers are strings, so the object checks
            // apply to ingests alone.
            if (answer.contains("ok")) {
                const json& ok = answer["ok"];
                // Out of memory, a photo may be unreadable, and is counted as skipped.
                if (ok.is_object()) {
                    EXPECT_EQ(ok["photos"].size() + ok["other_skipped"].get<std::size_t>(), 16u) << "line " << seq;
                }
                if (ok.is_object() && c.every_preview_ok) {
                    EXPECT_EQ(ok["photos"].size(), 16u) << "line " << seq;
                }
                continue;
            }
            // Errors are allowed only when some previews may fail, and none may be an unknown id,
            // since ids 1 and 2 exist before any preview is sent.
            const std::string error = answer["error"];
            EXPECT_FALSE(c.every_preview_ok) << "line " << seq << ": " << error;
            EXPECT_NE(error, "unknown photo id") << "line " << seq;
            if (error.find("memory") != std::string::npos) ++out_of_memory;
        }
        // The out-of-memory count is printed, not checked, because it varies from run to run.
        if (!c.every_preview_ok) std::cout << c.name << ": " << out_of_memory << " answers ran out of memory\n";
        std::filesystem::remove_all(tmp);
    }
}

// Archives read at once each convert their members' times to local time; that must not race.
TEST(DevServe, AnswersSixteenArchiveIngestsAtOnce) {
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "quillory-dev not built";
    const auto tmp = qt::fresh_dir("servezip");
    std::string input;
    for (int i = 0; i < 16; ++i) {
        const auto photo = tmp / qt::numbered("p", i, ".jpg");
        ASSERT_TRUE(qt::write_jpeg(photo, 48, 36, i));
        const auto zip = tmp / qt::numbered("a", i, ".zip");
        ASSERT_TRUE(qt::write_zip(zip, {{"in/p.jpg", qt::file_bytes(photo)}, {"q.jpg", qt::file_bytes(photo)}}));
        input += json{{"cmd", "ingest_paths"}, {"args", {{"paths", {zip.string()}}}}}.dump() + "\n";
    }
    auto answers = serve(tmp, input, {});
    ASSERT_EQ(answers.size(), 16u);
    for (const auto& [seq, answer] : answers) {
        ASSERT_TRUE(answer.contains("ok")) << answer;
        EXPECT_EQ(answer["ok"]["photos"].size(), 1u) << answer;
        EXPECT_EQ(answer["ok"]["duplicates_skipped"], 1) << answer;
    }
    std::filesystem::remove_all(tmp);
}

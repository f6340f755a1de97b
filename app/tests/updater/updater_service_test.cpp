// The updater commands end to end against a local HTTPS server with a throw-away CA, and signatures
// made by the minisign tool. Every refusal must leave the installed program byte for byte as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "shell/updater/updater.hpp"
#include "updater_test_support.hpp"

using namespace quillory::shell;
using namespace quillory::shell::updater;
using namespace updater_test;

namespace {

// The programs are shell scripts that print their version and arguments, so running the installed
// file shows which one is in place.
const std::string kOldProgram = "#!/bin/sh\necho quillory 0.1.5 \"$@\"\n";
const std::string kOlderRelease = "#!/bin/sh\necho quillory 0.1.0 \"$@\"\n";
// The padding makes the new program about 20000 bytes, above the 4096-byte download limit used in
// the oversized-download case.
const std::string kNewProgram = "#!/bin/sh\necho quillory 0.2.0 \"$@\"\n# " + std::string(20000, 'n') + "\n";

struct Answer {
    bool ok = false;
    std::string text;  // the JSON on success, the failure text otherwise
};

// Turns the handler's reply callbacks into a future. A std::promise can be set only once, so a
// second ok or fail on one reply would throw std::future_error.
class PromiseReply final : public quillory::backend::Reply {
public:
    void ok(std::string json) override { promise_.set_value({true, std::move(json)}); }
    void fail(std::string text) override { promise_.set_value({false, std::move(text)}); }
    std::future<Answer> future() { return promise_.get_future(); }

private:
    std::promise<Answer> promise_;
};

// Looks up the "updater" handler for the command, calls it, and waits up to 60 s, because the
// handler may answer from another thread. The reply is a shared_ptr, so a late answer after a
// timeout still has a live object to land in.
Answer invoke(const PluginRegistry& plugins, const std::string& command, nlohmann::json args) {
    const PluginHandler* handler = plugins.find("updater", command);
    if (!handler) return {false, "no handler for " + command};
    auto reply = std::make_shared<PromiseReply>();
    auto answer = reply->future();
    (*handler)(PluginCall{"updater", command, std::move(args), "main", reply});
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
}

// The windows entry carries the signature "x", which cannot verify, so installs succeed only when
// the linux-x86_64 entry is the one chosen.
std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
    return nlohmann::json{{"version", version},
                          {"notes", "Test release"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                                         {"windows-x86_64", {{"url", url + ".exe"}, {"signature", "x"}}}}}}
        .dump();
}

// Sorted so it can be compared with a one-element vector; any second name would be a temporary
// file left behind.
std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The CAs, keys, signatures and HTTPS server are made once per suite and shared. Each test gets
// its own install directory in SetUp. TearDownTestSuite deletes the server first, while the files
// it serves still exist, and the directory last.
class UpdaterService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const fs::path& d = dir_->path;
        fs::create_directory(d / "www");
        ca_ = new TestCa(make_test_ca(d, "trusted"));
        rogue_ = new TestCa(make_test_ca(d, "rogue"));
        key_ = new MinisignKeyPair(make_minisign_key(d, "release"));
        other_key_ = new MinisignKeyPair(make_minisign_key(d, "other"));

        write_file(d / "www" / "quillory-0.2.0", kNewProgram);
        // The release plus one extra line, so the release's signature cannot match it.
        write_file(d / "www" / "tampered", kNewProgram + "rm -rf ~\n");
        signature_ = new std::string(minisign_sign(*key_, d / "www" / "quillory-0.2.0", "quillory 0.2.0"));
        legacy_signature_ =
            new std::string(minisign_sign(*key_, d / "www" / "quillory-0.2.0", "quillory 0.2.0 legacy", true));
        foreign_signature_ =
            new std::string(minisign_sign(*other_key_, d / "www" / "quillory-0.2.0", "quillory 0.2.0"));
        write_file(d / "www" / "quillory-0.1.0", kOlderRelease);
        older_signature_ = new std::string(minisign_sign(*key_, d / "www" / "quillory-0.1.0", "quillory 0.1.0"));
        server_ = new HttpsServer(d / "www", *ca_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete signature_;
        delete legacy_signature_;
        delete foreign_signature_;
        delete older_signature_;
        delete key_;
        delete other_key_;
        delete ca_;
        delete rogue_;
        delete dir_;
    }

    void SetUp() override {
        // The counter gives each test a new install directory, so no test sees another's installed
        // file.
        install_dir_ = dir_->path / ("install-" + std::to_string(counter_++));
        fs::create_directory(install_dir_);
        target_ = install_dir_ / "quillory";
        // Mode 0750 is not a default, so keeping it after an install shows the mode was carried
        // over.
        write_file(target_, kOldProgram);
        ::chmod(target_.c_str(), 0750);
    }

    static UpdaterSettings settings(const std::string& endpoint) {
        // The fields are the manifest address, the public-key setting, the install mode and the CA
        // file to trust.
        return UpdaterSettings{endpoint, key_->setting, "passive", ca_->ca_cert.string()};
    }
    // Publishes `manifest` under /NAME and returns its address.
    static std::string publish(const std::string& name, const std::string& manifest) {
        write_file(dir_->path / "www" / name, manifest);
        return server_->url("/" + name);
    }
    static std::string artefact_url(const std::string& path = "/quillory-0.2.0") { return server_->url(path); }

    PluginRegistry registry(const UpdaterSettings& s, UpdaterLimits limits = {}) const {
        PluginRegistry plugins;
        // The running version is fixed at 0.1.5, so any manifest version must be compared against
        // it.
        register_updater_commands(plugins, std::make_shared<const Updater>(s, *parse_semver("0.1.5"), limits),
                                  target_);
        return plugins;
    }

    static inline TempDir* dir_ = nullptr;
    static inline TestCa* ca_ = nullptr;
    static inline TestCa* rogue_ = nullptr;
    static inline MinisignKeyPair* key_ = nullptr;
    static inline MinisignKeyPair* other_key_ = nullptr;
    static inline std::string* signature_ = nullptr;
    static inline std::string* legacy_signature_ = nullptr;
    static inline std::string* foreign_signature_ = nullptr;
    static inline std::string* older_signature_ = nullptr;
    static inline HttpsServer* server_ = nullptr;
    static inline int counter_ = 0;

    fs::path install_dir_, target_;
};

TEST_F(UpdaterService, NoNewerVersionAnswersNull) {
    // None of these is newer than 0.1.5: equal, older, a pre-release of it, which ranks lower, and
    // "v0.1.5+rebuild", which equals it once the prefix and build metadata are ignored.
    for (const char* version : {"0.1.5", "0.1.4", "0.1.5-rc.1", "0.0.9", "v0.1.5+rebuild"}) {
        auto plugins = registry(settings(publish("same.json", manifest_json(version, artefact_url(), *signature_))));
        auto a = invoke(plugins, "check", nlohmann::json::object());
        EXPECT_TRUE(a.ok) << version << ": " << a.text;
        EXPECT_EQ(a.text, "null") << version;
    }
    EXPECT_EQ(read_file(target_), kOldProgram);
}

TEST_F(UpdaterService, NewerVersionIsInstalledAndTheNewProgramRuns) {
    struct Case {
        const char* what;
        std::string url;
        std::string signature;
    };
    const Case cases[] = {
        {"prehashed signature", artefact_url(), *signature_},
        {"legacy signature", artefact_url(), *legacy_signature_},
        {"signature as base64", artefact_url(), base64(*signature_)},
        {"download behind an HTTPS redirect", artefact_url("/redirect/quillory-0.2.0"), *signature_},
        {"download without a length", artefact_url("/unsized/quillory-0.2.0"), *signature_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the old program, because the case before it installed the new one.
        write_file(target_, kOldProgram);
        ::chmod(target_.c_str(), 0750);
        auto plugins = registry(settings(publish("newer.json", manifest_json("0.2.0", c.url, c.signature))));

        // The page's flow: a check offers the update, the install asks again and installs that offer.
        auto offered = invoke(plugins, "check", nlohmann::json::object());
        ASSERT_TRUE(offered.ok) << offered.text;
        auto again = invoke(plugins, "check", nlohmann::json::object());
        ASSERT_TRUE(again.ok) << again.text;
        auto offer = nlohmann::json::parse(again.text);
        EXPECT_EQ(offer["version"], "0.2.0");
        // Every check makes a new offer with its own rid, even for the same release.
        EXPECT_NE(offer["rid"], nlohmann::json::parse(offered.text)["rid"]);

        auto installed = invoke(plugins, "download_and_install", {{"rid", offer["rid"]}, {"onEvent", 7}});
        ASSERT_TRUE(installed.ok) << installed.text;
        // A successful install answers with the JSON text null.
        EXPECT_EQ(installed.text, "null");

        EXPECT_EQ(read_file(target_), kNewProgram);
        struct stat st{};
        ASSERT_EQ(::stat(target_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(folder_entries(install_dir_), std::vector<std::string>{"quillory"});

        // What a restart runs is the new program, with the original arguments.
        std::string cmd = quote(target_) + " --from-restart";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char line[128] = {};
        ASSERT_TRUE(std::fgets(line, sizeof line, p));
        ::pclose(p);
        // The script echoes its arguments, so this line shows both the new version and the
        // argument passed through.
        EXPECT_STREQ(line, "quillory 0.2.0 --from-restart\n");

        // An offer is installed once.
        auto twice = invoke(plugins, "download_and_install", {{"rid", offer["rid"]}});
        // The rid was used by the install above, so a second install with it is refused.
        EXPECT_FALSE(twice.ok);
    }
}

TEST_F(UpdaterService, RefusalsLeaveTheInstalledProgramUnchanged) {
    const std::string good = manifest_json("0.2.0", artefact_url(), *signature_);
    const std::string flipped = [] {
        std::string s = *signature_;
        // Position 20 after the first newline lies inside the base64 of the signature line; A and
        // B swap, so the character always changes.
        auto pos = s.find('\n') + 20;  // inside the signature line's base64
        s[pos] = s[pos] == 'A' ? 'B' : 'A';
        return s;
    }();
    std::string big_notes(300 * 1024, 'n');
    const std::string oversized = nlohmann::json{{"version", "0.2.0"}, {"notes", big_notes}, {"platforms", nlohmann::json::object()}}.dump();
    const std::string port = std::to_string(server_->port());

    struct Case {
        const char* what;
        std::string endpoint;
        const char* fails_at;  // "check" or "install"
        const char* error;     // part of the failure text
        // Defaults that most cases share; only cases with a fifth to seventh entry replace them.
        std::string ca_file = ca_->ca_cert.string();
        std::string pubkey = key_->setting;
        UpdaterLimits limits = {};
    };
    const Case cases[] = {
        {"bad signature", publish("r1.json", manifest_json("0.2.0", artefact_url(), flipped)), "install",
         "signature"},
        {"wrong key id", publish("r2.json", manifest_json("0.2.0", artefact_url(), *foreign_signature_)), "install",
         "signed with key"},
        {"tampered artefact", publish("r3.json", manifest_json("0.2.0", artefact_url("/tampered"), *signature_)),
         "install", "does not match"},
        {"plain-HTTP endpoint", "http://127.0.0.1:" + port + "/r0.json", "check", "not HTTPS"},
        {"plain-HTTP download",
         publish("r4.json", manifest_json("0.2.0", "http://127.0.0.1:" + port + "/quillory-0.2.0", *signature_)),
         "install", "not HTTPS"},
        {"endpoint redirected to HTTP", artefact_url("/redirect-http/r0.json"), "check", "Protocol \"http\""},
        {"download redirected to HTTP",
         publish("r5.json", manifest_json("0.2.0", artefact_url("/redirect-http/quillory-0.2.0"), *signature_)),
         "install", "Protocol \"http\""},
        {"untrusted certificate (system store only)", publish("r0.json", good), "check", "SSL certificate problem",
         ""},
        {"untrusted certificate (another CA)", publish("r0.json", good), "check", "SSL certificate problem",
         rogue_->ca_cert.string()},
        {"host name not in the certificate", server_->url("/r0.json", "localhost"), "check",
         "no alternative certificate subject name"},
        {"truncated download",
         publish("r6.json", manifest_json("0.2.0", artefact_url("/truncated/quillory-0.2.0"), *signature_)),
         "install", "transfer closed"},
        {"truncated download without a length",
         publish("r7.json", manifest_json("0.2.0", artefact_url("/unsized-half/quillory-0.2.0"), *signature_)),
         "install", "does not match"},
        {"oversized manifest", publish("r8.json", oversized), "check", "larger than"},
        {"oversized manifest without a length", artefact_url("/unsized/r8.json"), "check", "larger than"},
        {"oversized download", publish("r0.json", good), "install", "larger than", ca_->ca_cert.string(),
         key_->setting, UpdaterLimits{.max_download_bytes = 4096}},
        {"missing download", publish("r9.json", manifest_json("0.2.0", artefact_url("/gone"), *signature_)),
         "install", "HTTP 404"},
        {"missing manifest", artefact_url("/nothing.json"), "check", "HTTP 404"},
        {"malformed manifest", publish("r10.json", good.substr(0, good.size() / 2)), "check", "malformed"},
        {"no download for this platform",
         publish("r11.json", R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x/y","signature":"s"}}})"),
         "check", "linux-x86_64"},
        {"unusable configured key", publish("r0.json", good), "install", "key", ca_->ca_cert.string(), "RWQ="},
    };
    // Taken once: every refusal must leave the very same bytes in place.
    const std::string before = sha256_file(target_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterSettings s{c.endpoint, c.pubkey, "passive", c.ca_file};
        auto plugins = registry(s, c.limits);
        auto checked = invoke(plugins, "check", nlohmann::json::object());
        if (std::string(c.fails_at) == "check") {
            ASSERT_FALSE(checked.ok) << checked.text;
            EXPECT_NE(checked.text.find(c.error), std::string::npos) << checked.text;
        } else {
            // Install-stage cases need a successful check first, to get a rid to install.
            ASSERT_TRUE(checked.ok) << checked.text;
            auto offer = nlohmann::json::parse(checked.text);
            ASSERT_TRUE(offer.is_object()) << checked.text;
            auto installed = invoke(plugins, "download_and_install", {{"rid", offer["rid"]}});
            ASSERT_FALSE(installed.ok);
            EXPECT_NE(installed.text.find(c.error), std::string::npos) << installed.text;
        }
        EXPECT_EQ(sha256_file(target_), before);
        EXPECT_EQ(folder_entries(install_dir_), std::vector<std::string>{"quillory"});
    }
}

TEST_F(UpdaterService, ASignedReleaseIsInstalledOnlyUnderTheVersionItsSignatureNames) {
    struct Case {
        const char* what;
        std::string version;  // offered by the manifest
        std::string path;     // of the download
        std::string signature;
        std::string signed_for;  // empty: installed
    };
    // Each signature's trusted comment names the release it was made for; installing under any
    // other offered version is refused with a text naming both versions.
    const Case cases[] = {
        {"an older release offered as 9.9.9", "9.9.9", "/quillory-0.1.0", *older_signature_, "quillory 0.1.0"},
        {"a release offered as a later patch", "0.2.1", "/quillory-0.2.0", *signature_, "quillory 0.2.0"},
        {"a release offered as its own pre-release", "0.2.0-rc.1", "/quillory-0.2.0", *signature_,
         "quillory 0.2.0"},
        {"a release offered as itself", "0.2.0", "/quillory-0.2.0", *signature_, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset so each case starts from the old program, since the last case installs the new
        // one.
        write_file(target_, kOldProgram);
        const std::string before = sha256_file(target_);
        auto plugins = registry(settings(publish("offer.json", manifest_json(c.version, artefact_url(c.path), c.signature))));
        auto offered = invoke(plugins, "check", nlohmann::json::object());
        ASSERT_TRUE(offered.ok) << offered.text;
        auto installed = invoke(plugins, "download_and_install", {{"rid", nlohmann::json::parse(offered.text)["rid"]}});
        if (c.signed_for.empty()) {
            EXPECT_TRUE(installed.ok) << installed.text;
            EXPECT_EQ(read_file(target_), kNewProgram);
        } else {
            ASSERT_FALSE(installed.ok);
            EXPECT_EQ(installed.text, "the update's signature is for \"" + c.signed_for +
                                          "\", not for the offered version quillory " + c.version);
            EXPECT_EQ(sha256_file(target_), before);
        }
        EXPECT_EQ(folder_entries(install_dir_), std::vector<std::string>{"quillory"});
    }
}

TEST_F(UpdaterService, FailureTextsQuoteAtMost200CharactersFromTheServer) {
    const std::string long_version = "1.0.0-" + std::string(200000, 'a');
    const std::string not_a_version(200000, 'x');
    const std::string long_key = "linux-" + std::string(200000, 'k');
    const std::string long_address = "http://" + std::string(200000, 'h');
    // The path has 200000 characters, so the server refuses the address and the failure text
    // quotes it.
    const std::string long_path = artefact_url("/" + std::string(200000, 'p'));
    auto manifest = [](const std::string& version, const std::string& platform, nlohmann::json entry) {
        return nlohmann::json{{"version", version}, {"platforms", {{platform, std::move(entry)}}}}.dump();
    };
    auto download = [](const std::string& url, const std::string& sig) {
        return nlohmann::json{{"url", url}, {"signature", sig}};
    };
    const std::string here = "linux-x86_64";
    struct Case {
        const char* what;
        std::string manifest;
        const char* fails_at;
        std::string value;  // what the server sent, quoted in part
    };
    const Case cases[] = {
        {"a platform entry that is not an object", manifest("0.2.0", long_key, "x"), "check", long_key},
        {"a download address that is not HTTPS", manifest("0.2.0", here, download(long_address, *signature_)),
         "install", long_address},
        {"a download address the server refuses", manifest("0.2.0", here, download(long_path, *signature_)),
         "install", long_path},
    };
    const std::string before = sha256_file(target_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plugins = registry(settings(publish("long.json", c.manifest)));
        auto a = invoke(plugins, "check", nlohmann::json::object());
        if (std::string(c.fails_at) == "install") {
            ASSERT_TRUE(a.ok) << a.text.substr(0, 300);
            a = invoke(plugins, "download_and_install", {{"rid", nlohmann::json::parse(a.text)["rid"]}});
        }
        ASSERT_FALSE(a.ok);
        // Each quoted value is cut to 200 characters plus an ellipsis, so the whole text stays
        // under 600 characters although the values have 200000.
        EXPECT_LT(a.text.size(), 600u) << a.text.substr(0, 600);
        // The quote is the first 200 characters of the value followed by U+2026.
        EXPECT_NE(a.text.find(c.value.substr(0, 200) + "\u2026"), std::string::npos) << a.text.substr(0, 600);
        EXPECT_EQ(sha256_file(target_), before);
    }
    // A version text that long is no version: refused at the check, none of it quoted.
    for (const auto& version : {long_version, not_a_version}) {
        auto plugins = registry(settings(publish("long.json", manifest(version, here, download(artefact_url(), *signature_)))));
        auto a = invoke(plugins, "check", nlohmann::json::object());
        ASSERT_FALSE(a.ok);
        EXPECT_NE(a.text.find("\"version\" is longer than 64 characters"), std::string::npos) << a.text.substr(0, 600);
        // Under 200 characters, so none of the 200000-character version is quoted.
        EXPECT_LT(a.text.size(), 200u);
    }
}

TEST_F(UpdaterService, ConcurrentChecksGetDistinctResourceIds) {
    auto plugins = registry(settings(publish("newer.json", manifest_json("0.2.0", artefact_url(), *signature_))));
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 6; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return invoke(plugins, "check", nlohmann::json::object()); }));
    std::set<std::uint64_t> rids;
    for (auto& f : answers) {
        auto a = f.get();
        ASSERT_TRUE(a.ok) << a.text;
        rids.insert(nlohmann::json::parse(a.text)["rid"].get<std::uint64_t>());
    }
    EXPECT_EQ(rids.size(), answers.size());
    // A std::set is ordered, so rbegin gives the largest rid offered.
    auto installed = invoke(plugins, "download_and_install", {{"rid", *rids.rbegin()}});
    EXPECT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(read_file(target_), kNewProgram);
}

TEST_F(UpdaterService, InstallNeedsAnOfferedResourceId) {
    auto plugins = registry(settings(publish("newer.json", manifest_json("0.2.0", artefact_url(), *signature_))));
    // No check has run on this registry, so no rid has been offered: a missing rid, a string, a
    // negative number, 1 and 99 must all be refused.
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"rid", "1"}}, nlohmann::json{{"rid", -1}},
                             nlohmann::json{{"rid", 1}}, nlohmann::json{{"rid", 99}}}) {
        auto a = invoke(plugins, "download_and_install", args);
        EXPECT_FALSE(a.ok) << args.dump();
    }
    EXPECT_EQ(read_file(target_), kOldProgram);
}

}  // namespace

/*
 * Tests dispatch_page_message, which takes a JSON message, a window label and a page URL and
 * answers exactly once through a backend::Reply. Plain command names go to the router function in
 * IpcTargets, which returns whether it took the call. Names of the form plugin:service|command
 * reach PluginRegistry handlers only if the allow table, the window check and the page origin
 * check all pass. The tests also cover malformed JSON, a throwing handler, the ok and err answer
 * envelopes, and the event service's listen and emit.
 */
#include "shell/ipc_dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace quillory::shell {
namespace {

// Counts answers so each message can be held to exactly one, and keeps the last ok or failure
// text.
struct RecordingReply final : backend::Reply {
    int answers = 0;
    std::optional<std::string> ok_json;
    std::optional<std::string> failure;
    void ok(std::string json) override {
        ++answers;
        ok_json = std::move(json);
    }
    void fail(std::string text) override {
        ++answers;
        failure = std::move(text);
    }
};

class Dispatch : public ::testing::Test {
  protected:
    PluginRegistry plugins;
    std::vector<backend::Call> routed;
    std::vector<PluginCall> plugin_calls;
    IpcTargets targets{plugins, [this](backend::Call call) {
                           if (call.name != "startup_paths") return false;
                           call.reply->ok("[\"/a\"]");
                           routed.push_back(std::move(call));
                           return true;
                       }};
    // A URL inside page_origin, used unless a test passes another one, so the origin check passes
    // by default.
    const std::string page = std::string(page_origin) + "/index.html";

    void SetUp() override {
        for (const char* command : {"open", "message"}) {
            plugins.add("dialog", command, [this](PluginCall call) {
                call.reply->ok("null");
                plugin_calls.push_back(std::move(call));
            });
        }
        // set_title is registered without answering, to show that a registered handler alone does
        // not make a command allowed.
        plugins.add("window", "set_title",
                    [this](PluginCall call) { plugin_calls.push_back(std::move(call)); });
    }

    std::shared_ptr<RecordingReply> send(const std::string& message, const std::string& window = "main",
                                         std::optional<std::string> url = std::nullopt) {
        auto reply = std::make_shared<RecordingReply>();
        dispatch_page_message(message, window, url.value_or(page), reply, targets);
        // Holds for every message, refused and malformed ones included.
        EXPECT_EQ(reply->answers, 1) << message;
        return reply;
    }
};

TEST_F(Dispatch, ApplicationCommandsGoToTheRouterWithTheirArguments) {
    auto reply = send(R"({"cmd":"startup_paths","args":{"x":1}})");
    ASSERT_EQ(routed.size(), 1u);
    // The args object reaches the router unchanged; missing args become an empty object.
    EXPECT_EQ(routed[0].args, nlohmann::json({{"x", 1}}));
    EXPECT_EQ(reply->ok_json.value_or(""), "[\"/a\"]");
    // Missing args read as an empty object.
    send(R"({"cmd":"startup_paths"})");
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_TRUE(routed[1].args.is_object() && routed[1].args.empty());
}

TEST_F(Dispatch, UnknownNamesAreAnsweredNotFound) {
    // Names match exactly: a capitalised name or one with a trailing space is unknown, not folded
    // or trimmed.
    for (const char* name : {"Startup_paths", "startup_paths ", "nope"}) {
        auto reply = send(std::string(R"({"cmd":")") + name + R"("})");
        EXPECT_EQ(reply->failure.value_or(""), std::string("command ") + name + " not found");
    }
    // Allowed by the table but without a handler in this build.
    auto reply = send(R"({"cmd":"plugin:updater|check","args":{}})");
    // A name the table allows but that has no registered handler is answered "not found" rather
    // than "not allowed".
    EXPECT_EQ(reply->failure.value_or(""), "command plugin:updater|check not found");
}

TEST_F(Dispatch, ShellCommandsPassTheTableWindowAndOriginChecks) {
    auto reply = send(R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":true}}})");
    EXPECT_EQ(reply->ok_json.value_or(""), "null");
    ASSERT_EQ(plugin_calls.size(), 1u);
    EXPECT_EQ(plugin_calls[0].service, "dialog");
    EXPECT_EQ(plugin_calls[0].command, "open");
    EXPECT_EQ(plugin_calls[0].window_label, "main");
    EXPECT_EQ(plugin_calls[0].args["options"]["multiple"], true);

    struct Refused {
        const char* message;
        const char* window;
        const char* url;
    };
    // Rows: a registered but unallowed command, the window "second", a foreign URL, about:blank,
    // then a name without a command, one without a service and one with an extra "|". All must be
    // answered with "not allowed".
    const Refused refused[] = {
        {R"({"cmd":"plugin:window|set_title","args":{"title":"x"}})", "main",
         nullptr},  // handler exists, not allowed
        {R"({"cmd":"plugin:dialog|open"})", "second", nullptr},
        {R"({"cmd":"plugin:dialog|open"})", "main", "https://example.com/"},
        {R"({"cmd":"plugin:dialog|open"})", "main", "about:blank"},
        {R"({"cmd":"plugin:dialog"})", "main", nullptr},
        {R"({"cmd":"plugin:|open"})", "main", nullptr},
        {R"({"cmd":"plugin:dialog|open|x"})", "main", nullptr},
    };
    for (const Refused& r : refused) {
        auto answer = send(r.message, r.window, r.url ? std::optional<std::string>(r.url) : std::nullopt);
        ASSERT_TRUE(answer->failure.has_value()) << r.message;
        EXPECT_NE(answer->failure->find("not allowed"), std::string::npos) << *answer->failure;
    }
    EXPECT_EQ(plugin_calls.size(), 1u);  // nothing refused was carried out
}

TEST_F(Dispatch, MalformedMessagesFailCleanly) {
    // The inputs are empty text, non-JSON, a non-object, a missing or non-string cmd, args given
    // as an array or a string, and a name with an invalid UTF-8 byte.
    for (const char* message :
         {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"startup_paths","args":[1]})",
          R"({"cmd":"startup_paths","args":"x"})", "{\"cmd\":\"x\xff\"}"}) {
        auto reply = send(message);
        EXPECT_TRUE(reply->failure.has_value()) << message;
    }
    EXPECT_TRUE(routed.empty());
}

TEST_F(Dispatch, AThrowingHandlerStillAnswersOnce) {
    // at() on a missing key throws; the dispatcher must turn that into a single failure answer.
    plugins.add("dialog", "save", [](PluginCall call) { (void)call.args.at("options").at("missing"); });
    auto reply = send(R"({"cmd":"plugin:dialog|save","args":{}})");
    EXPECT_TRUE(reply->failure.has_value());
}

TEST(Envelopes, ParseBackToTheAnswerOrTheText) {
    EXPECT_EQ(nlohmann::json::parse(ok_envelope("[1,\"a\"]")), nlohmann::json::parse(R"({"ok":[1,"a"]})"));
    // Empty answer text is wrapped as null.
    EXPECT_EQ(nlohmann::json::parse(ok_envelope("")), nlohmann::json::parse(R"({"ok":null})"));
    // Quotes, a backslash, control characters and non-ASCII text must all survive the escaping
    // into the JSON err string.
    const std::string text = "Export failed: \"C:\\x\"\n\ttab \x01 ünïcode";
    EXPECT_EQ(nlohmann::json::parse(err_envelope(text))["err"], text);
}

TEST(EventService, ListenAnswersTheHandlerAndPageEmitsReachEveryView) {
    PluginRegistry plugins;
    std::vector<std::pair<std::string, std::string>> emitted;
    // Emits go to the given callback, which records the event name and the payload text.
    register_event_service(plugins,
                           [&](const std::string& e, const std::string& p) { emitted.emplace_back(e, p); });
    // A router that takes nothing, so only plugin commands are answered.
    IpcTargets targets{plugins, [](backend::Call) { return false; }};
    const std::string page = std::string(page_origin) + "/index.html";
    auto call = [&](const std::string& message) {
        auto reply = std::make_shared<RecordingReply>();
        dispatch_page_message(message, "main", page, reply, targets);
        EXPECT_EQ(reply->answers, 1);
        return reply;
    };
    // listen answers with the handler number it was given; a missing or negative handler is a
    // failure.
    EXPECT_EQ(
        call(
            R"({"cmd":"plugin:event|listen","args":{"event":"drag-drop","target":{"kind":"Any"},"handler":7}})")
            ->ok_json.value_or(""),
        "7");
    EXPECT_TRUE(call(R"({"cmd":"plugin:event|listen","args":{"event":"x"}})")->failure.has_value());
    EXPECT_TRUE(
        call(R"({"cmd":"plugin:event|listen","args":{"event":"x","handler":-1}})")->failure.has_value());
    call(R"({"cmd":"plugin:event|emit","args":{"event":"ping","payload":{"a":[1,-2,0.5,"q\"",true,null]}}})");
    call(R"({"cmd":"plugin:event|emit","args":{"event":"bare"}})");
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].first, "ping");
    // Payloads are compared after parsing, so only their JSON value must survive, not their
    // formatting; an emit without a payload forwards "null".
    EXPECT_EQ(nlohmann::json::parse(emitted[0].second),
              nlohmann::json::parse(R"({"a":[1,-2,0.5,"q\"",true,null]})"));
    EXPECT_EQ(emitted[1].second, "null");
}

}  // namespace
}  // namespace quillory::shell

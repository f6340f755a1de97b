// Replies are answered once, from any thread: the answer is marshalled to the main thread, where the
// web view's reply object is completed with the JSON text of the answer envelope.
//
// The text travels as the reply's message text, not as a JavaScript value: a value must be made in
// the web view's own script context of the moment, which it drops after ten idle seconds (a chooser
// left open that long, a long export), and a value made in a context it has let go of breaks that
// rule. So no script context or value is held here across main-loop turns; the page's bridge
// script reads the envelope from the rejection's message.
#include "shell/gtk/ipc_bridge.hpp"

#include <atomic>
#include <memory>

#include "shell/gtk/main_thread.hpp"

namespace quillory::shell {

namespace {

// The web view's reply object, completed and released on the main thread only: released unanswered
// it answers by itself, in script, so the last reference always sits in a main-thread task (see
// ~WebViewReply).
struct ReplyHandle {
    explicit ReplyHandle(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    ~ReplyHandle() { webkit_script_message_reply_unref(reply); }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    WebKitScriptMessageReply* reply;
};

// Never throws: an answer that cannot be built (no memory for its envelope) is sent as "out of
// memory" instead, a text made once at start-up.
class WebViewReply final : public backend::Reply {
  public:
    explicit WebViewReply(WebKitScriptMessageReply* reply) : handle_(std::make_shared<ReplyHandle>(reply)) {}

    ~WebViewReply() override {
        try {
            if (!answered_.exchange(true)) send_built([] { return err_envelope("the command ended without an answer"); });
            run_on_main([handle = std::move(handle_)] {});
        } catch (...) {
            // No memory to hand the reply object to the main thread: it stays unreleased, which
            // costs a few bytes and leaves the page's call open rather than ending the process.
        }
    }

    void ok(std::string json) override {
        if (!answered_.exchange(true)) send_built([&] { return ok_envelope(json); });
    }
    void fail(std::string text) override {
        if (!answered_.exchange(true)) send_built([&] { return err_envelope(text); });
    }

  private:
    template <typename Build>
    void send_built(Build&& build) noexcept {
        try {
            send(build());
            return;
        } catch (...) {
        }
        try {
            send(out_of_memory_envelope());
        } catch (...) {
            // Not even that could be queued; the page's call stays open.
        }
    }

  public:
    static const std::string& out_of_memory_envelope() {
        static const std::string text = err_envelope("out of memory");
        return text;
    }

    void send(std::string envelope) {
        run_on_main([handle = handle_, envelope = std::move(envelope)]() mutable {
            // File names need not be UTF-8; the page gets U+FFFD for what is not (the JSON's own
            // structure is ASCII and survives). The web view takes only UTF-8 text.
            if (!g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr)) {
                char* valid = g_utf8_make_valid(envelope.data(), static_cast<gssize>(envelope.size()));
                envelope = valid;
                g_free(valid);
            }
            webkit_script_message_reply_return_error_message(handle->reply, envelope.c_str());
        });
    }

  private:
    std::shared_ptr<ReplyHandle> handle_;
    std::atomic<bool> answered_{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* endpoint = static_cast<BridgeEndpoint*>(data);
    std::shared_ptr<WebViewReply> answer;
    try {
        answer = std::make_shared<WebViewReply>(reply);
    } catch (...) {
        // No memory for the reply: the web view answers the call itself once we let go of it.
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer->fail("malformed command message");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(endpoint->view);
    try {
        dispatch_page_message(text ? text : "", endpoint->window_label, uri ? uri : "", answer, *endpoint->targets);
    } catch (...) {
        answer->fail("out of memory");  // a copy of the texts could not be made
    }
    g_free(text);
    return TRUE;
}

}  // namespace

void connect_ipc_bridge(WebKitUserContentManager* manager, BridgeEndpoint* endpoint) {
    (void)WebViewReply::out_of_memory_envelope();  // made now, while there is memory
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, ipc_channel_name,
                                                                           nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + ipc_channel_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), endpoint);
}

}  // namespace quillory::shell

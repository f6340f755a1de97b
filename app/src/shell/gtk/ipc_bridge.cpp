// Replies are answered once, from any thread: the answer is marshalled to the main thread, where the
// web view's reply object is completed with JSON text (text, not a JavaScript object: an object
// reply of several megabytes costs seconds to build, the text a fraction of that).
#include "shell/gtk/ipc_bridge.hpp"

#include <atomic>
#include <memory>

#include "shell/gtk/main_thread.hpp"

namespace quillory::shell {

namespace {

// The web view's reply object and the page's script context, released on the main thread: the last
// reference always sits in a main-thread task (see ~WebViewReply).
struct ReplyHandles {
    ReplyHandles(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~ReplyHandles() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ReplyHandles(const ReplyHandles&) = delete;
    ReplyHandles& operator=(const ReplyHandles&) = delete;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

class WebViewReply final : public backend::Reply {
  public:
    WebViewReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : handles_(std::make_shared<ReplyHandles>(reply, context)) {}

    ~WebViewReply() override {
        if (!answered_.exchange(true)) send(err_envelope("the command ended without an answer"));
        run_on_main([handles = std::move(handles_)] {});
    }

    void ok(std::string json) override {
        if (!answered_.exchange(true)) send(ok_envelope(json));
    }
    void fail(std::string text) override {
        if (!answered_.exchange(true)) send(err_envelope(text));
    }

  private:
    void send(std::string envelope) {
        run_on_main([handles = handles_, envelope = std::move(envelope)]() mutable {
            // File names need not be UTF-8; the page gets U+FFFD for what is not (the JSON's own
            // structure is ASCII and survives).
            if (!g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr)) {
                char* valid = g_utf8_make_valid(envelope.data(), static_cast<gssize>(envelope.size()));
                envelope = valid;
                g_free(valid);
            }
            JSCValue* value = jsc_value_new_string(handles->context, envelope.c_str());
            webkit_script_message_reply_return_value(handles->reply, value);
            g_object_unref(value);
        });
    }

    std::shared_ptr<ReplyHandles> handles_;
    std::atomic<bool> answered_{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* endpoint = static_cast<BridgeEndpoint*>(data);
    auto answer = std::make_shared<WebViewReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        answer->fail("malformed command message");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(endpoint->view);
    dispatch_page_message(text ? text : "", endpoint->window_label, uri ? uri : "", std::move(answer),
                          *endpoint->targets);
    g_free(text);
    return TRUE;
}

}  // namespace

void connect_ipc_bridge(WebKitUserContentManager* manager, BridgeEndpoint* endpoint) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, ipc_channel_name,
                                                                           nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + ipc_channel_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), endpoint);
}

}  // namespace quillory::shell

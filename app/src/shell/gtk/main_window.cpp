/*
 * Builds the program's single GTK window around a WebKit web view, serves the page's embedded
 * files through a custom URI scheme, keeps every navigation but the page's own out of the window,
 * and reloads the page after its web process ends. MainWindow owns an Impl whose build() wires the
 * web context, scripts, IPC bridge, signals and window in one pass, and open() then loads and
 * shows it. The window and view pointers are shared state: on_destroy nulls them, and load_page,
 * dispatch_event and focus then do nothing. emit and request_focus may be called from any thread
 * and reach the Impl through run_on_main.
 */
#include "shell/gtk/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <string_view>

#include "shell/gtk/ipc_bridge.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/ipc_dispatch.hpp"
#include "shell/page_assets.hpp"
#include "shell/services.hpp"
#include "shell/window_size.hpp"

namespace quillory::shell {

namespace {

// An absolute value of the variable wins; a relative one is ignored. For example, with
// XDG_CACHE_HOME unset and HOME set to /h, ("XDG_CACHE_HOME", ".cache") gives "/h/.cache". An
// empty HOME falls back to GLib's home folder.
std::string user_folder(const char* variable, const char* fallback_under_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] != '\0' ? home : g_get_home_dir();
    return base + "/" + fallback_under_home;
}

// Answers a reply nobody waits for (navigation handed to the opener).
class DiscardReply final : public backend::Reply {
  public:
    void ok(std::string) override {}
    // Failures are only logged, since no caller is left to hear them.
    void fail(std::string text) override { g_warning("opener: %s", text.c_str()); }
};

// Answers each request for the page scheme from the embedded assets. A file serve_page_file cannot
// find fails the request with G_IO_ERROR_NOT_FOUND, carrying its message.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const EmbeddedAssets*>(data);
    auto served = serve_page_file(*assets, webkit_uri_scheme_request_get_uri(request));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Taken before the move below, which leaves served->bytes empty.
    const gsize size = served->bytes.size();
    // The file's bytes move into a heap string owned by the GBytes and freed by its free function
    // when the last reference goes, so the body is not copied again.
    auto* owned = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes from here.
    g_bytes_unref(bytes);
    std::string content_type(served->content_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type.c_str());
    g_object_unref(stream);
}

// A URL is the page's own exactly when it maps to an asset key.
bool is_page_url(std::string_view url) { return asset_key_for_url(url).has_value(); }

// Runs `then` on the main thread once the call is answered, whatever the answer.
class ThenReply final : public backend::Reply {
  public:
    explicit ThenReply(std::function<void()> then) : then_(std::move(then)) {}
    // ok and fail both run `then_`, so the follow-up happens even when the call failed.
    void ok(std::string) override { run_on_main(then_); }
    void fail(std::string text) override {
        g_warning("%s", text.c_str());
        run_on_main(then_);
    }

  private:
    std::function<void()> then_;
};

}  // namespace

struct MainWindow::Impl {
    const AppContext& context;
    PluginRegistry& plugins;
    // Holds the router moved out of the setup; the IPC bridge reaches it through endpoint.targets.
    IpcTargets targets;
    // The bridge keeps this member's address, so the Impl must stay where it is; it lives behind
    // MainWindow's unique_ptr and never moves.
    BridgeEndpoint endpoint;
    bool automation;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;

    Impl(WindowSetup& setup)
        : context(setup.context),
          plugins(setup.plugins),
          targets{setup.plugins, std::move(setup.router)},
          automation(setup.automation) {}

    void hand_to_opener(const char* uri) {
        // With no opener plugin registered the link is simply dropped. The reply is discarded, so
        // a refused address only shows up as a warning.
        if (const PluginHandler* open = plugins.find("opener", "open_url")) {
            (*open)(PluginCall{"opener", "open_url", nlohmann::json{{"url", uri}},
                               std::string(context.window.label), std::make_shared<DiscardReply>()});
        }
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Responses are left to WebKit's default; the cast below holds only for navigation and
        // new-window decisions.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri == nullptr) uri = "";
        // Only an in-window navigation to a page URL is let through. A new-window action falls to
        // the code below even for a page URL, and then is not handed to the opener either.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_url(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Everything else stays out of the window; a link the user clicked goes to the opener,
        // which opens only web, mail and phone addresses.
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action) && !is_page_url(uri)) {
            // For example, a user's click on an https link opens in the opener, while a script
            // redirect to the same address is silently ignored.
            self->hand_to_opener(uri);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Returning no view means no new web view is ever made for window.open or target links.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The page's window.close destroys the window, which runs on_destroy and ends the main loop.
    static void on_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->window != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window));
    }

    static void on_destroy(GtkWidget* widget, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The settings object outlives the window; its scale handler would otherwise be called
        // later with this Impl.
        g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(widget), self);
        self->window = nullptr;
        // Cleared so queued events, focus requests and reloads find no view and do nothing.
        self->view = nullptr;
        gtk_main_quit();
    }

    // The page's web process is gone (crashed, or over its memory limit): the window would stay
    // blank for good. The session is cleared and the page loaded again, as at a fresh start, so the
    // page and the back end agree on what is added.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Ended on request rather than by a fault: nothing is restarted.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        std::fprintf(stderr, "quillory: the page ended (%s); starting it again\n",
                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
        // The reload follows the session clear on the main thread whether the clear succeeded or
        // failed.
        self->targets.router(backend::Call{"clear_session", nlohmann::json::object(),
                                           std::make_shared<ThenReply>([self] { self->load_page(); })});
    }

    void load_page() {
        if (view == nullptr) return;
        // For example, a configured URL of "index.html" loads as the page origin followed by
        // "/index.html".
        std::string url = std::string(page_origin) + "/" + std::string(context.window.url);
        webkit_web_view_load_uri(view, url.c_str());
    }

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        // Automation drives the existing view rather than a new one.
        return static_cast<Impl*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(self->context.identity.product_name).c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(self->context.version.major),
                                            static_cast<guint64>(self->context.version.minor),
                                            static_cast<guint64>(self->context.version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    void build() {
        const WindowConfig& cfg = context.window;
        const std::string data_root = web_data_folder(std::string(context.identity.identifier));
        const std::string cache_root =
            user_folder("XDG_CACHE_HOME", ".cache") + "/" + std::string(context.identity.identifier);
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", data_root.c_str(), "base-cache-directory", cache_root.c_str(), nullptr);
        web_context = webkit_web_context_new_with_website_data_manager(data_manager);
        g_object_unref(data_manager);

        // The scheme is registered as secure and CORS-enabled before any view is made on this
        // context.
        std::string scheme(page_scheme);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        // No destroy notify: the context's assets must outlive the web context.
        webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme_request,
                                               const_cast<EmbeddedAssets*>(&context.assets), nullptr);
        if (automation) {
            webkit_web_context_set_automation_allowed(web_context, TRUE);
            g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto add_script = [content](const std::string& source) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        };
        // All scripts run at document start in the top frame, in this order: the app's own
        // scripts, then the dialog script that replaces alert and confirm, then the opener script.
        for (std::string_view source : context.scripts) add_script(std::string(source));
        add_script(dialog_page_script());
        add_script(opener_page_script());

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings",
            settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        // Filled in before connect_ipc_bridge, which keeps this address for every message.
        endpoint = BridgeEndpoint{std::string(cfg.label), view, &targets};
        connect_ipc_bridge(content, &endpoint);
        // The view holds the content manager from here.
        g_object_unref(content);

        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "close", G_CALLBACK(on_close), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window, std::string(cfg.title).c_str());
        // The window is not realised yet, so sizes_for_text falls back to the primary monitor for
        // the work area.
        const WindowSizes sizes = sizes_for_text();
        gtk_window_set_default_size(window, sizes.initial.width, sizes.initial.height);
        set_minimum(sizes.minimum);
        // The text scale can change while the program runs (the desktop's settings).
        g_signal_connect(gtk_widget_get_settings(GTK_WIDGET(window)), "notify::gtk-xft-dpi",
                         G_CALLBACK(on_text_scale_changed), this);
        gtk_window_set_resizable(window, cfg.resizable);
        gtk_window_set_decorated(window, cfg.decorations);
        gtk_window_set_deletable(window, cfg.closable);
        if (cfg.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        set_icon();
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

        if (cfg.drag_drop_enabled) {
            // Drop events come from GTK signals on the main thread, as dispatch_event requires.
            attach_file_drops(view, [this](const std::string& event, const std::string& payload) {
                dispatch_event(event, payload);
            });
        }
    }

    // The web view zooms the page by the text scale (the screen's resolution over 96 dpi), which
    // leaves the page less room than the configured sizes were made for: they grow with it.
    WindowSizes sizes_for_text() const {
        const WindowConfig& cfg = context.window;
        GdkScreen* screen = gtk_window_get_screen(window);
        const double text_scale = screen != nullptr ? gdk_screen_get_resolution(screen) / 96.0 : 1.0;
        std::optional<WindowSize> area;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = nullptr;
        if (display != nullptr) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                     : gdk_display_get_primary_monitor(display);
            if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
                monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor != nullptr) {
            GdkRectangle work{};
            gdk_monitor_get_workarea(monitor, &work);
            area = WindowSize{work.width, work.height};
        }
        return window_sizes_for_text({cfg.width, cfg.height}, {cfg.min_width, cfg.min_height}, text_scale, area);
    }

    void set_minimum(WindowSize minimum) {
        GdkGeometry hints{};
        hints.min_width = minimum.width;
        hints.min_height = minimum.height;
        // Only a minimum size is hinted; the current size is left alone.
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    static void on_text_scale_changed(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A change of scale updates the minimum only, not the window's present size.
        if (self->window != nullptr) self->set_minimum(self->sizes_for_text().minimum);
    }

    void set_icon() {
        const auto& rgba = context.window_icon;
        // Anything but exactly size × size × 4 RGBA bytes is skipped; a 32-pixel icon, say, needs
        // 4096 bytes. Rows are size × 4 bytes with no padding.
        if (rgba.size() != static_cast<std::size_t>(window_icon_size) * window_icon_size * 4) return;
        // The bytes are copied, so the pixbuf does not depend on the context's icon data.
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                                    window_icon_size, window_icon_size * 4);
        g_bytes_unref(bytes);
        gtk_window_set_icon(window, icon);
        // Also made the default, so dialogs without their own icon show it too.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    // Main thread only.
    void dispatch_event(const std::string& event, const std::string& payload) {
        if (view == nullptr) return;
        auto valid = [](const std::string& s) {
            // Invalid UTF-8, such as from a file name, becomes U+FFFD, as the GVariant strings
            // below need valid text.
            if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
            char* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
            std::string out(fixed);
            g_free(fixed);
            return out;
        };
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(valid(event).c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(valid(payload).c_str()));
        // Event and payload arrive as the function's string arguments, not spliced into the script
        // text. Before the page defines its internals object the call does nothing.
        webkit_web_view_call_async_javascript_function(
            view, "window.__QUILLORY_INTERNALS__ && window.__QUILLORY_INTERNALS__.dispatch(event, payload);",
            -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Main thread only. Only a visible window that is not minimised takes the focus: a minimised
    // window stays minimised.
    void focus(const std::string& label) {
        // A label other than this window's is ignored.
        if (window == nullptr || label != context.window.label) return;
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) return;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (gdk == nullptr) return;
        GdkWindowState state = gdk_window_get_state(gdk);
        if ((state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0) return;
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    }
};

MainWindow::MainWindow(WindowSetup setup) : impl_(std::make_unique<Impl>(setup)) { impl_->build(); }

// The handlers go first, so destroying the window here does not run on_destroy and quit the main
// loop; the web context is released only after its view is gone.
MainWindow::~MainWindow() {
    if (impl_->window != nullptr) {
        g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(GTK_WIDGET(impl_->window)), impl_.get());
        g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
        gtk_widget_destroy(GTK_WIDGET(impl_->window));
    }
    if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
}

GtkWindow* MainWindow::gtk_window() const { return impl_->window; }
WebKitWebView* MainWindow::web_view() const { return impl_->view; }

void MainWindow::open() {
    // The page starts loading before the window is shown; with focus configured, keys go to the
    // view.
    impl_->load_page();
    gtk_widget_show_all(GTK_WIDGET(impl_->window));
    if (impl_->context.window.focus) gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
}

void MainWindow::emit(const std::string& event, const std::string& payload_json) {
    // The queued task holds a raw pointer, so the MainWindow must outlive every emit still waiting
    // for the main loop.
    Impl* impl = impl_.get();
    run_on_main([impl, event, payload_json] { impl->dispatch_event(event, payload_json); });
}

void MainWindow::request_focus(const std::string& label) {
    Impl* impl = impl_.get();
    run_on_main([impl, label] { impl->focus(label); });
}

std::string web_data_folder(const std::string& identifier) {
    // The same root as the caches: XDG_DATA_HOME when absolute, else ".local/share" under home,
    // plus the identifier.
    return user_folder("XDG_DATA_HOME", ".local/share") + "/" + identifier;
}

}  // namespace quillory::shell

// Native file and folder choosers and message boxes for the page. Each dialog answers its call from
// its response signal, so the main loop keeps running while it is up.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dialog_filters.hpp"
#include "shell/services.hpp"

namespace quillory::shell {
namespace {

using nlohmann::json;

std::string to_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool flag(const json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const json& options, const char* key, std::string fallback = {}) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

GtkWindow* parent_of(const std::function<void*()>& main_window) {
    void* w = main_window ? main_window() : nullptr;
    return w ? GTK_WINDOW(w) : nullptr;
}

struct Pending {
    std::shared_ptr<backend::Reply> reply;
    bool multiple = false;
    bool directory = false;
};

void add_filters(GtkFileChooser* chooser, const json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text(f, "name").c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
            for (const auto& e : *exts) {
                if (!e.is_string()) continue;
                const std::string ext = e.get<std::string>();
                gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : caseless_extension_pattern(ext).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// The folder the last chooser was answered in (main thread only).
std::string& last_folder() {
    static std::string folder;
    return folder;
}

// Where a chooser opens when the page names no place: the last chooser's folder, else the user's
// pictures folder, else home. Left alone, GTK opens on its "Recent" view, where a typed folder is not
// taken and the location field it opens for a typed "/" gets keys before it is on screen.
std::string default_start() {
    const std::string& last = last_folder();
    if (!last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR)) return last;
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures != nullptr && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
    return g_get_home_dir();
}

void set_start(GtkFileChooser* chooser, const json& options, bool saving) {
    const std::string start = text(options, "defaultPath");
    if (start.empty()) {
        gtk_file_chooser_set_current_folder(chooser, default_start().c_str());
        return;
    }
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (saving) {
        g_autofree char* dir = g_path_get_dirname(start.c_str());
        g_autofree char* base = g_path_get_basename(start.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
    } else {
        gtk_file_chooser_set_filename(chooser, start.c_str());
    }
}

void remember_folder(const json& answer, bool directory) {
    const json& first = answer.is_array() && !answer.empty() ? answer.front() : answer;
    if (!first.is_string()) return;
    const std::string path = first.get<std::string>();
    if (directory) {
        last_folder() = path;
    } else {
        g_autofree char* dir = g_path_get_dirname(path.c_str());
        last_folder() = dir;
    }
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (pending->multiple) {
            answer = json::array();
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n; n = n->next) answer.push_back(static_cast<const char*>(n->data));
            g_slist_free_full(names, g_free);
            if (answer.empty()) answer = nullptr;
        } else if (g_autofree char* name = gtk_file_chooser_get_filename(chooser)) {
            answer = name;
        }
        remember_folder(answer, pending->directory);
    }
    pending->reply->ok(to_text(answer));
    // Released once the event that answered is through: the dialog it wraps is still handling it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer native) -> gboolean {
            g_object_unref(native);
            return G_SOURCE_REMOVE;
        },
        dialog, nullptr);
}

void show_chooser(PluginCall& call, GtkWindow* parent, bool saving) {
    json options = call.args.contains("options") && call.args["options"].is_object() ? call.args["options"] : json::object();
    const bool directory = !saving && flag(options, "directory");
    const bool multiple = !saving && flag(options, "multiple");
    GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string fallback_title = saving ? "Save" : directory ? "Select Folder" : "Open";
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        text(options, "title", fallback_title).c_str(), parent, action,
        saving ? "_Save" : directory ? "_Select" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    set_start(chooser, options, saving);
    auto* pending = new Pending{call.reply, multiple, directory};
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

GtkWidget* message_box(PluginCall& call, GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons) {
    const std::string message = text(call.args, "message");
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type, buttons, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), text(call.args, "title", "Quillory").c_str());
    return box;
}

void on_message_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Escape and closing the box count as no.
    const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
    pending->reply->ok(yes ? "true" : "false");
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask(PluginCall& call, GtkWindow* parent, GtkButtonsType buttons) {
    GtkWidget* box = message_box(call, parent, GTK_MESSAGE_QUESTION, buttons);
    // Enter answers yes, as in the page's own confirm box.
    gtk_dialog_set_default_response(GTK_DIALOG(box), buttons == GTK_BUTTONS_YES_NO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    auto* pending = new Pending{call.reply, false, false};
    g_signal_connect(box, "response", G_CALLBACK(on_question_response), pending);
    gtk_widget_show(box);
}

}  // namespace

void register_dialog_service(PluginRegistry& plugins, std::function<void*()> main_window) {
    plugins.add("dialog", "open", [main_window](PluginCall call) { show_chooser(call, parent_of(main_window), false); });
    plugins.add("dialog", "save", [main_window](PluginCall call) { show_chooser(call, parent_of(main_window), true); });
    // The page does not wait for a message box to be closed. With question buttons it is a question
    // box answering true or false: the page's permissions reach ask and confirm only this way.
    plugins.add("dialog", "message", [main_window](PluginCall call) {
        const std::string buttons = text(call.args, "buttons", "ok");
        if (buttons == "ok_cancel" || buttons == "yes_no") {
            ask(call, parent_of(main_window), buttons == "yes_no" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL);
            return;
        }
        GtkWidget* box = message_box(call, parent_of(main_window), message_type(text(call.args, "kind")), GTK_BUTTONS_OK);
        g_signal_connect(box, "response", G_CALLBACK(on_message_response), nullptr);
        gtk_widget_show(box);
        call.reply->ok("null");
    });
    plugins.add("dialog", "ask", [main_window](PluginCall call) { ask(call, parent_of(main_window), GTK_BUTTONS_YES_NO); });
    plugins.add("dialog", "confirm", [main_window](PluginCall call) { ask(call, parent_of(main_window), GTK_BUTTONS_OK_CANCEL); });
}

// alert becomes a native message box; confirm a native question box answering through a promise.
std::string dialog_page_script() {
    return std::string(R"JS((function () {
  var invoke = function (cmd, args) { return )JS") + page_invoke_expression + R"JS((cmd, args); };
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) });
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message), buttons: 'ok_cancel' });
  };
})();
)JS";
}

}  // namespace quillory::shell

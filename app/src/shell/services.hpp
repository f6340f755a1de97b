// The services the program registers at start-up, in this order: single-instance guard, opener,
// dialogs, updater, process control. The window layer (gtk/) calls these; each service lives in its
// own files.
//
// Page-side contract of the shell commands (arguments are the call's JSON object):
//   plugin:dialog|open     {"options":{"multiple":bool,"filters":[{"name":text,"extensions":[text...]}],
//                                      "directory":bool,"title":text?}}
//                          -> null (cancelled) | "path" | ["path", ...]
//   plugin:dialog|message  {"message":text,"title":text?,"kind":"info"|"warning"|"error"?} -> null once shown
//                          with "buttons":"ok_cancel"|"yes_no": a question box -> bool once answered
//   plugin:dialog|ask / confirm {"message":text,"title":text?} -> bool (the allowed-command table names
//                          only message for them, so the page asks through message with buttons)
//   plugin:opener|open_url {"url":text} -> null; only http, https, mailto, tel
//   plugin:event|listen    {"event":text,"handler":n} -> n; events reach the page through the bridge
//   plugin:updater|check   {} -> null | {"version":text,"rid":n}
//   plugin:updater|download_and_install {"rid":n} -> null once installed; failure text otherwise
//   plugin:process|restart {} ; plugin:process|exit {"code":n}
// Drag and drop events, emitted to the page with payload {"paths":[abs paths],"position":{"x":n,"y":n}}
// (paths only on drop): "drag-enter", "drag-over", "drag-drop", "drag-leave".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugins.hpp"
#include "shell/shell.hpp"

namespace quillory::shell {

// Emits an event with a serialised JSON payload to every web view (marshalled to the main thread).
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;

// --- single-instance guard ---------------------------------------------------------------------------
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
    // Called on the main thread with a later launch's full argument list (program path first) and
    // its working folder.
    virtual void on_second_launch(std::function<void(std::vector<std::string> argv, std::string cwd)> fn) = 0;
    // Lets a restarted program take the guard before this process has ended.
    virtual void release() = 0;
};
// The first process gets a guard. A later one hands its arguments and working folder to the running
// process and gets nullptr (the caller then exits with code 0).
std::unique_ptr<InstanceGuard> acquire_single_instance(const std::string& identifier,
                                                       const std::vector<std::string>& argv);

// --- process control ---------------------------------------------------------------------------------
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Releases the guard, starts the program again with its arguments and ends this process; returns
    // only when the new process could not be started.
    virtual void restart() = 0;
    virtual void exit(int code) = 0;
};
// argv[0] is the program's real path as read at start (an update renames the new program over it).
std::unique_ptr<ProcessControl> make_process_control(InstanceGuard* guard, std::vector<std::string> argv);

// --- services registering shell commands -------------------------------------------------------------
void register_opener_service(PluginRegistry& plugins);
// `main_window` answers the parent for dialogs (a GtkWindow*, or nullptr before the window exists).
void register_dialog_service(PluginRegistry& plugins, std::function<void*()> main_window);
void register_process_service(PluginRegistry& plugins, ProcessControl& process);

struct UpdaterSettings {
    std::string endpoint;      // https URL of the manifest
    std::string pubkey;        // base64 of a minisign public-key file
    std::string install_mode;  // "passive"
    std::string ca_file;       // extra trusted CA file; empty: the system store only
};
void register_updater_service(PluginRegistry& plugins, const UpdaterSettings& settings, ProcessControl& process);

// Scripts the services inject into the page before it loads (message box in place of alert, link clicks
// to the opener).
std::string dialog_page_script();
std::string opener_page_script();
// How those scripts reach the bridge: the window layer defines this global before any page script runs,
// as a function (command, args) -> Promise of the reply, e.g. ("plugin:dialog|message", {message: "hi"}).
inline constexpr const char* page_invoke_expression = "window.__QUILLORY_INVOKE__";

// --- window integration ------------------------------------------------------------------------------
// Takes file drops on the web view (a WebKitWebView*) and raises the drag-and-drop events.
void attach_file_drops(void* web_view, EmitFn emit);

std::unique_ptr<FileManager> make_file_manager();
std::unique_ptr<Clipboard> make_clipboard();

// The desktop entry that lets file managers send files to the program.
std::string desktop_entry_text(const std::string& executable_path);
void refresh_desktop_entry();  // failures ignored

}  // namespace quillory::shell

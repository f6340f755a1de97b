// The window "main" with its web view: the page served from the embedded assets, the injected
// global script API, the IPC bridge, navigation kept on the page's own origin, events to the page.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backend/router.hpp"
#include "config/app_config.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quillory::shell {

struct WindowSetup {
    const AppContext& context;
    PluginRegistry& plugins;
    std::function<bool(backend::Call)> router;
    bool automation = false;  // accept a WebDriver session
};

class MainWindow final : public WindowEvents {
  public:
    explicit MainWindow(WindowSetup setup);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* gtk_window() const;
    WebKitWebView* web_view() const;

    // Loads the page and shows the window.
    void open();

    // WindowEvents: both may be called from any thread.
    void emit(const std::string& event, const std::string& payload_json) override;
    void request_focus(const std::string& label) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The per-user folder of the web view's storage: $XDG_DATA_HOME (or ~/.local/share)/<identifier>.
std::string web_data_folder(const std::string& identifier);

}  // namespace quillory::shell

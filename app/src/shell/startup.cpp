#include "shell/startup.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backend/router.hpp"
#include "backend/state.hpp"
#include "backend/task_runtime.hpp"
#include "config/app_config.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/ipc_dispatch.hpp"
#include "shell/second_instance.hpp"
#include "shell/services.hpp"

namespace quillory::shell {

namespace {

constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text, int code = 101) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(code);
}

// Everything the application holds for the run; lives until the process ends.
struct Application {
    std::vector<std::string> argv;
    std::vector<std::string> restart_argv;  // the program's real path first, read at start
    bool automation = false;
    std::optional<AppContext> context;
    PluginRegistry plugins;
    std::unique_ptr<InstanceGuard> guard;
    std::unique_ptr<ProcessControl> process;
    std::unique_ptr<backend::AppState> state;
    std::unique_ptr<backend::TaskRuntime> tasks;
    std::unique_ptr<FileManager> file_manager;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<backend::CommandContext> command_context;
    std::function<bool(backend::Call)> router;
    std::unique_ptr<MainWindow> window;
};

// A service is set up when the application is built, after the configuration exists; the order of
// the list is the order of registration.
using ServiceSetup = std::function<void(Application&)>;

struct ConfigJob {
    const EmbeddedAssets* assets;
    ConfigBuilder build;
    std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_config(void* data) {
    pthread_setname_np(pthread_self(), config_thread_name);
    auto* job = static_cast<ConfigJob*>(data);
    job->result = job->build(*job->assets);
    return nullptr;
}

std::optional<std::string> read_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

AppContext build_config_on_large_stack(const EmbeddedAssets& assets, ConfigBuilder build) {
    ConfigJob job{&assets, build};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_stack_size);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    rc = pthread_join(thread, nullptr);
    if (rc != 0)
        fatal(std::string("quillory: waiting for the configuration thread failed: ") + std::strerror(rc));
    if (!job.result) fatal(config_failure_line);
    return std::move(*job.result);
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return args;
    if (args.empty()) {
        args.push_back(exe.string());
    } else {
        args[0] = exe.string();
    }
    return args;
}

[[noreturn]] void run(const std::vector<std::string>& argv, const EmbeddedAssets& assets) {
    // While this is the only thread.
    backend::settle_time_zone();
    backend::keep_memory_reserve();
    // Never destroyed: it outlives the event loop and every reply still in flight.
    Application& app = *new Application;
    app.argv = argv;
    app.restart_argv = restart_arguments(argv);
    app.automation = std::ranges::find(argv, std::string(automation_flag)) != argv.end();

    // 1. Session folder (failures ignored), 2. desktop entry (failures ignored).
    std::filesystem::path session = backend::create_session_folder();
    refresh_desktop_entry();

    // 3. Services, in this order.
    std::vector<ServiceSetup> services;
    services.push_back([](Application& a) {
        a.guard = acquire_single_instance(std::string(a.context->identity.identifier), a.argv);
        if (!a.guard) std::exit(0);  // the running instance has our arguments
        a.guard->on_second_launch([&a](std::vector<std::string> args, std::string cwd) {
            if (a.window) on_second_instance(args, cwd, *a.window);
        });
        a.process = make_process_control(a.guard.get(), a.restart_argv);
        // The window toolkit needs the display; a second launch never gets here.
        if (!gtk_init_check(nullptr, nullptr)) fatal(std::string(startup_failure_text) + "cannot open the display");
    });
    services.push_back([](Application& a) { register_opener_service(a.plugins); });
    services.push_back([](Application& a) {
        register_dialog_service(a.plugins,
                                [&a]() -> void* { return a.window ? a.window->gtk_window() : nullptr; });
    });
    services.push_back(
        [](Application& a) { register_updater_service(a.plugins, a.context->updater, *a.process); });
    services.push_back([](Application& a) { register_process_service(a.plugins, *a.process); });

    // 4. Session state with its counter at 1.
    app.state = std::make_unique<backend::AppState>(session);

    // 5. The command handler.
    app.router = [&app](backend::Call call) {
        return backend::command_router(std::move(call), *app.command_context);
    };

    // 6. Configuration on its own thread.
    app.context = build_config_on_large_stack(assets);

    // 7. Build the application.
    for (auto& setup : services) setup(app);
    register_event_service(app.plugins, [&app](const std::string& event, const std::string& payload) {
        if (app.window) app.window->emit(event, payload);
    });
    // The pool's threads first, while there is room for them; a later launch never gets here.
    backend::start_pool_threads();
    app.tasks = std::make_unique<backend::TaskRuntime>();
    app.file_manager = make_file_manager();
    app.clipboard = make_clipboard();
    std::vector<std::string> launch_args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
    app.command_context = std::make_unique<backend::CommandContext>(backend::CommandContext{
        *app.state, *app.tasks, *app.file_manager, *app.clipboard, std::move(launch_args), read_env});
    app.window =
        std::make_unique<MainWindow>(WindowSetup{*app.context, app.plugins, app.router, app.automation});

    // 8. The event loop; it ends when the window closes. A termination request closes it too, so the
    // web view's storage is written out as on a normal close.
    app.window->open();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    gtk_main();
    // Task threads may still be running; end here rather than tear down what they use.
    app.window.reset();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace quillory::shell

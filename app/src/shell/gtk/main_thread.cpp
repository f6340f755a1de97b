#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <unistd.h>

namespace quillory::shell {

bool on_main_thread() { return gettid() == getpid(); }

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // Not g_main_context_invoke: with the loop's context free (the loop not running), it would take
    // the context and run `fn` right here, on this thread.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillory::shell

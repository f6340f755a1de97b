// Hands work to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace quillory::shell {

// The process's first thread, where GTK, the web view and every JavaScriptCore object live.
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else queued for its main loop. Work from
// another thread never runs there, not even while the main loop is not running (before it starts
// or once it has ended, when the queued work simply never runs).
void run_on_main(std::function<void()> fn);

}  // namespace quillory::shell

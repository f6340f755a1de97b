// Hands work to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace quillory::shell {

// Runs `fn` on the main loop's thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn);

}  // namespace quillory::shell

#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillory::shell {
namespace {

// Replies rely on this: work handed over from any thread runs on the loop's thread, and what one
// thread hands over runs in the order it was handed over (an answer before the release of its reply).
TEST(RunOnMain, TasksFromManyThreadsRunOnTheLoopThreadInPerThreadOrder) {
    constexpr int threads = 6, per_thread = 500;
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    const std::thread::id loop_thread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(threads);
    int total = 0;
    bool wrong_thread = false;

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                run_on_main([&, t, i] {
                    if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    // On the loop's own thread the work runs at once.
    bool ran_inline = false;
    run_on_main([&] { ran_inline = true; });
    EXPECT_TRUE(ran_inline);

    gint64 deadline = g_get_monotonic_time() + 20 * G_TIME_SPAN_SECOND;
    while (total < threads * per_thread && g_get_monotonic_time() < deadline)
        g_main_context_iteration(context, TRUE);
    for (auto& s : senders) s.join();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_release(context);

    EXPECT_FALSE(wrong_thread);
    ASSERT_EQ(total, threads * per_thread);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

// Before the main loop runs and after it has ended nobody holds its context: work handed over from
// another thread must still wait for the main thread, not take the free context on its own thread.
TEST(RunOnMain, WorkFromAnotherThreadWaitsForTheMainThreadWhileNoLoopRuns) {
    GMainContext* context = g_main_context_default();
    const std::thread::id main_thread = std::this_thread::get_id();
    bool ran = false;
    bool on_main = false;
    std::thread([&] {
        run_on_main([&] {
            ran = true;
            on_main = std::this_thread::get_id() == main_thread;
        });
    }).join();
    EXPECT_FALSE(ran) << "ran on the thread that handed it over";
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(on_main);
}

}  // namespace
}  // namespace quillory::shell

// The task runtime starts every task at once: tasks held open, in their own code or inside the
// data-parallel pool, never keep a later task from running.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "backend/task_runtime.hpp"

namespace {

using namespace std::chrono_literals;
using quillory::backend::TaskRuntime;

// Holds every task that passes it until opened; counts who got there.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Counts without waiting.
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        cv_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait_arrived(std::size_t n, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return arrived_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t arrived_ = 0;
    bool open_ = false;
};

// Set once, waited for with a limit.
class Flag {
public:
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

TEST(TaskRuntime, ATaskStartsWhileEveryEarlierOneIsHeld) {
    for (const std::size_t held : {std::size_t{4}, std::size_t{24}}) {
        SCOPED_TRACE(held);
        TaskRuntime tasks;
        Gate gate;
        std::atomic<std::size_t> finished{0};
        for (std::size_t i = 0; i < held; ++i) {
            tasks.spawn([&] {
                gate.pass();
                ++finished;
            });
        }
        ASSERT_TRUE(gate.wait_arrived(held)) << "not every task started";

        Flag later;
        tasks.spawn([&] { later.set(); });
        EXPECT_TRUE(later.wait()) << "a task waited for held ones";
        EXPECT_EQ(finished.load(), 0u);

        gate.open();
        tasks.wait_idle();
        EXPECT_EQ(finished.load(), held);
        // The rush is over: only a few threads stay for the next tasks.
        EXPECT_EQ(tasks.thread_count(), std::min(held + 1, TaskRuntime::kIdleThreadsKept));
    }
}

TEST(TaskRuntime, TasksHeldInsideThePoolDoNotStarveANewOne) {
    TaskRuntime tasks;
    Gate gate, started;
    constexpr std::size_t kHeldTasks = 4;
    constexpr std::size_t kItems = 64;
    std::atomic<std::size_t> held_items_done{0};
    for (std::size_t t = 0; t < kHeldTasks; ++t) {
        tasks.spawn([&] {
            started.arrive();
            // Every item waits at the gate, so the pool threads that take part all stay caught here.
            tbb::parallel_for(std::size_t{0}, kItems, [&](std::size_t) {
                gate.pass();
                ++held_items_done;
            });
        });
    }
    // Each held task and the pool threads it drew in wait at the gate.
    ASSERT_TRUE(started.wait_arrived(kHeldTasks));
    ASSERT_TRUE(gate.wait_arrived(kHeldTasks));

    Flag later;
    std::atomic<std::size_t> sum{0};
    tasks.spawn([&] {
        tbb::parallel_for(std::size_t{0}, std::size_t{100}, [&](std::size_t i) { sum += i; });
        later.set();
    });
    EXPECT_TRUE(later.wait()) << "the new task's pool work never ran";
    EXPECT_EQ(sum.load(), 4950u);
    EXPECT_EQ(held_items_done.load(), 0u);

    gate.open();
    tasks.wait_idle();
    EXPECT_EQ(held_items_done.load(), kHeldTasks * kItems);
}

TEST(TaskRuntime, DestructionRunsEveryTaskAlreadySpawned) {
    std::atomic<int> ran{0};
    {
        TaskRuntime tasks;
        for (int i = 0; i < 40; ++i) {
            tasks.spawn([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 40);
}

}  // namespace

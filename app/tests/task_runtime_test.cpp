// The task runtime starts every task at once up to its bound: tasks held open, in their own code or
// inside the data-parallel pool, never keep a later task from running; beyond the bound, and when
// the system refuses threads, tasks wait their turn and still run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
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

// Threads of this process, as the system lists them.
std::size_t os_thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Waits (with a limit) until the runtime holds `n` threads, joined ones no longer counted.
bool settles_at(TaskRuntime& tasks, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (tasks.thread_count() != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TaskRuntime, ATaskStartsWhileEveryEarlierOneIsHeld) {
    for (const std::size_t held : {std::size_t{4}, std::size_t{24}}) {
        SCOPED_TRACE(held);
        TaskRuntime tasks(held + 1);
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
        // The rush is over: only a few threads stay for the next tasks, the others are joined.
        EXPECT_TRUE(settles_at(tasks, std::min(held + 1, TaskRuntime::kIdleThreadsKept))) << tasks.thread_count();
    }
}

TEST(TaskRuntime, TheDefaultBoundLetsTheUsualTrafficStartAtOnce) {
    EXPECT_GE(TaskRuntime::default_thread_limit(), 16u);
    EXPECT_GE(TaskRuntime::default_thread_limit(), 4u * std::thread::hardware_concurrency());
    EXPECT_EQ(TaskRuntime().thread_limit(), TaskRuntime::default_thread_limit());
}

// Starts real threads and counts them; refuses from the `refuse_from`-th on, as a system at its
// process limit does.
struct CountingStarter {
    std::shared_ptr<std::atomic<std::size_t>> made = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t refuse_from = SIZE_MAX;
    bool refuse_with_bad_alloc = false;

    std::thread operator()(std::function<void()> body) const {
        if (made->load() >= refuse_from) {
            if (refuse_with_bad_alloc) throw std::bad_alloc();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++*made;
        return std::thread(std::move(body));
    }
};

TEST(TaskRuntime, AtTheBoundTasksQueueAndRunAsHeldOnesEnd) {
    constexpr std::size_t kBound = 3;
    CountingStarter starter;
    TaskRuntime tasks(kBound, starter);
    Gate gate;
    for (std::size_t i = 0; i < kBound; ++i) tasks.spawn([&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_arrived(kBound));

    std::atomic<std::size_t> queued_ran{0};
    for (int i = 0; i < 50; ++i) tasks.spawn([&] { ++queued_ran; });
    // Every thread is held, so none of the queued tasks can have run.
    EXPECT_EQ(queued_ran.load(), 0u);
    EXPECT_EQ(tasks.thread_count(), kBound);

    gate.open();
    tasks.wait_idle();
    EXPECT_EQ(queued_ran.load(), 50u);
    EXPECT_EQ(starter.made->load(), kBound) << "no thread beyond the bound was asked for";
}

// A system that refuses new threads (std::system_error from std::thread) or has no memory for one
// never loses a task: it waits for a thread that exists, or runs on the caller when there is none.
TEST(TaskRuntime, TasksRunWhenTheSystemRefusesThreads) {
    struct Case {
        const char* name;
        std::size_t threads_granted;
        bool bad_alloc;
    };
    const Case cases[] = {
        {"no thread at all", 0, false},
        {"no memory for a thread", 0, true},
        {"one thread, then refused", 1, false},
        {"two threads, then refused", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingStarter starter;
        starter.refuse_from = c.threads_granted;
        starter.refuse_with_bad_alloc = c.bad_alloc;
        std::mutex mutex;
        std::set<std::thread::id> ran_on;
        std::atomic<int> ran{0};
        {
            TaskRuntime tasks(16, starter);
            for (int i = 0; i < 40; ++i) {
                EXPECT_NO_THROW(tasks.spawn([&] {
                    std::this_thread::sleep_for(100us);
                    std::lock_guard lock(mutex);
                    ran_on.insert(std::this_thread::get_id());
                    ++ran;
                }));
            }
            tasks.wait_idle();
            EXPECT_EQ(ran.load(), 40);
            EXPECT_LE(tasks.thread_count(), c.threads_granted);
        }
        if (c.threads_granted == 0) {
            EXPECT_EQ(ran_on, std::set<std::thread::id>{std::this_thread::get_id()}) << "ran on the caller";
        } else {
            EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u) << "a thread existed to take it";
            EXPECT_LE(ran_on.size(), c.threads_granted);
        }
    }
}

TEST(TaskRuntime, IdleThreadsBeyondTheKeptOnesEndAndAreJoined) {
    const std::size_t before = os_thread_count();
    TaskRuntime tasks(32);
    Gate gate;
    for (int i = 0; i < 32; ++i) tasks.spawn([&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_arrived(32));
    const std::size_t full = os_thread_count();  // a sanitizer may have added a thread of its own
    EXPECT_GE(full, before + 32);
    gate.open();
    tasks.wait_idle();
    ASSERT_TRUE(settles_at(tasks, TaskRuntime::kIdleThreadsKept)) << tasks.thread_count();
    // Joined, not only ended: the system no longer lists them.
    EXPECT_EQ(full - os_thread_count(), 32 - TaskRuntime::kIdleThreadsKept);

    // The kept ones serve the next tasks without new threads.
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) tasks.spawn([&] { ++ran; });
    tasks.wait_idle();
    EXPECT_EQ(ran.load(), 20);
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
    for (const std::size_t bound : {std::size_t{1}, std::size_t{4}, TaskRuntime::default_thread_limit()}) {
        SCOPED_TRACE(bound);
        std::atomic<int> ran{0};
        {
            TaskRuntime tasks(bound);
            for (int i = 0; i < 40; ++i) {
                tasks.spawn([&] {
                    std::this_thread::sleep_for(1ms);
                    ++ran;
                });
            }
        }
        EXPECT_EQ(ran.load(), 40);
    }
}

}  // namespace

// The task runtime: the threads on which the long-running page commands run. Every task starts at
// once on a thread of its own, whatever else runs: a preview never waits behind exports. A thread
// whose task ends waits for the next one; threads left over after a rush end.
//
// A task that hands per-photo work to the data-parallel pool (oneTBB) waits inside it as an
// external thread with an arena of its own, where it always takes part in its own work: the shared
// pool threads add speed, but a task never depends on them being free, so tasks cannot starve or
// deadlock one another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quillory::backend {

class TaskRuntime {
public:
    // Threads kept waiting for new tasks once the tasks that called for them have ended.
    static constexpr std::size_t kIdleThreadsKept = 4;

    TaskRuntime() = default;
    // Runs every task already started or queued, then joins the threads.
    ~TaskRuntime();

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts `task` at once on a waiting thread or a new one. Tasks run in no fixed order relative to
    // each other; a task must not throw. Should no thread at all be available (the system refuses a
    // new one and none exists), the task runs on the caller's thread before spawn returns.
    void spawn(std::move_only_function<void()> task);

    // Returns once no task is queued or running.
    void wait_idle();

    // Threads that exist now, running or waiting.
    std::size_t thread_count();

private:
    void work();
    std::vector<std::thread> take_ended_threads();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t running_ = 0;
    std::size_t available_ = 0;  // threads that will look at the queue before they wait or end
    bool stopping_ = false;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> ended_;  // threads that left their loop, still to be joined
};

}  // namespace quillory::backend

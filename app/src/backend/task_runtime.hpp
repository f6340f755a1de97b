// The task runtime: a small fixed set of worker threads for the long-running page commands.
// A task blocks its worker while its per-photo work runs on the data-parallel pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillory::backend {

class TaskRuntime {
public:
    static constexpr std::size_t kDefaultWorkers = 4;

    explicit TaskRuntime(std::size_t workers = kDefaultWorkers);
    // Runs every task already queued, then joins the workers.
    ~TaskRuntime();

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Tasks run in no fixed order relative to each other; a task must not throw.
    void spawn(std::move_only_function<void()> task);

    // Returns once no task is queued or running.
    void wait_idle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quillory::backend

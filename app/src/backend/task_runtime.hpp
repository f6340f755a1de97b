// The task runtime: the threads on which the long-running page commands run. A task starts at once
// on a waiting thread or a new one, up to a bound of a few threads per core, so the page's own
// traffic (a preview now and then beside an ingest or an export) never waits behind other tasks,
// while a burst of thousands of calls queues instead of asking the system for thousands of threads.
// Queued tasks run as running ones end. Threads left waiting beyond a few after a rush end and are
// joined, so their stacks go back to the system.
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

namespace quillory::backend {

class TaskRuntime {
public:
    // Threads kept waiting for new tasks once the tasks that called for them have ended.
    static constexpr std::size_t kIdleThreadsKept = 4;

    // Makes one thread running `body`; throws (std::system_error, std::bad_alloc) when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // At most `thread_limit` task threads at once (at least 1); `start` makes them.
    explicit TaskRuntime(std::size_t thread_limit = default_thread_limit(), ThreadStarter start = {});
    // Runs every task already started or queued, then joins the threads.
    ~TaskRuntime();

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Four threads per core, and never fewer than 16.
    static std::size_t default_thread_limit();

    // Starts `task` on a waiting thread or a new one; at the bound, or when the system refuses a new
    // thread, it waits in the queue for a running one to end. Tasks run in no fixed order relative to
    // each other; a task must not throw. Should no thread exist at all and none be had, the task runs
    // on the caller's thread before spawn returns. Throws std::bad_alloc when the task cannot even be
    // queued; the task is then dropped unrun.
    void spawn(std::move_only_function<void()> task);

    // Returns once no task is queued or running.
    void wait_idle();

    // Threads that exist now, running, waiting or ended but not yet joined.
    std::size_t thread_count();

    std::size_t thread_limit() const { return limit_; }

private:
    using Threads = std::list<std::thread>;

    void work(Threads::iterator self);
    // Moves the ended threads out, to be joined without the lock.
    Threads take_ended();

    const std::size_t limit_;
    ThreadStarter start_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;   // threads asleep, waiting for a task
    std::size_t starting_ = 0;  // threads made that have not reached their loop yet
    bool stopping_ = false;
    Threads threads_;  // live threads; each knows its own place in the list
    Threads ended_;    // threads that left their loop, still to be joined
};

// Start-up work while the process still has a single thread. glibc re-reads the time-zone setting
// on every local-time conversion (libzip makes one per member) and, with TZ unset, rewrites its
// state each time, which threads converting at once race on. With TZ set to the same system zone
// and read once here, later conversions only compare it.
void settle_time_zone();

// Keeps a reserve of memory that the first allocation to fail gets back, and retries with: a value
// destroyed, or a reply sent, in the moments memory runs out (some destructors allocate, and one
// that cannot ends the process) then still has room. The reserve is taken again each time a task
// has ended, when there is memory for it. Installs the process's new-handler; call once at start-up.
void keep_memory_reserve();

// Brings up the data-parallel pool's threads now, while the system still has room for them, instead
// of letting the pool start them lazily: the pool starts them from its own threads, where a refusal
// (a process limit reached by a burst of task threads, say) cannot be caught and ends the process.
// Under a process limit too tight for the pool's threads beside the task threads, the pool runs
// without threads of its own: each task then does its own share of work. Call once, early, from the main thread, which
// then keeps the pool alive for the run. Returns the pool's parallelism (its threads plus one).
std::size_t start_pool_threads();

}  // namespace quillory::backend

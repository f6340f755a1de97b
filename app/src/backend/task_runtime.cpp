#include "backend/task_runtime.hpp"

#include <pthread.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

namespace quillory::backend {

namespace {

constexpr std::size_t kReserveBytes = 16u << 20;
std::atomic<void*> memory_reserve{nullptr};
std::atomic<bool> reserve_kept{false};

void refill_memory_reserve() noexcept {
    if (!reserve_kept.load(std::memory_order_relaxed) || memory_reserve.load(std::memory_order_relaxed) != nullptr)
        return;
    void* block = std::malloc(kReserveBytes);
    if (block == nullptr) return;
    void* none = nullptr;
    if (!memory_reserve.compare_exchange_strong(none, block)) std::free(block);
}

void on_allocation_failure() {
    if (void* block = memory_reserve.exchange(nullptr)) {
        std::free(block);
        return;  // the allocation is tried again
    }
    throw std::bad_alloc();
}

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

std::size_t TaskRuntime::default_thread_limit() {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(16, 4 * cores);
}

TaskRuntime::TaskRuntime(std::size_t thread_limit, ThreadStarter start)
    : limit_(std::max<std::size_t>(1, thread_limit)), start_(start ? std::move(start) : start_std_thread) {}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // One at a time under the lock: a thread may be joining ended ones of its own meanwhile.
    for (;;) {
        Threads one;
        {
            std::lock_guard lock(mutex_);
            if (!ended_.empty()) {
                one.splice(one.end(), ended_, ended_.begin());
            } else if (!threads_.empty()) {
                one.splice(one.end(), threads_, threads_.begin());
            } else {
                break;
            }
        }
        one.front().join();
    }
}

TaskRuntime::Threads TaskRuntime::take_ended() {
    Threads ended;
    ended.splice(ended.end(), ended_);
    return ended;
}

void TaskRuntime::spawn(std::move_only_function<void()> task) {
    Threads ended;
    std::move_only_function<void()> on_caller;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));  // the only step that may throw out of here
        ended = take_ended();
        if (waiting_ + starting_ < queue_.size() && threads_.size() < limit_) {
            try {
                threads_.emplace_back();
                const auto self = std::prev(threads_.end());
                try {
                    *self = start_([this, self] { work(self); });
                    ++starting_;
                } catch (...) {
                    threads_.erase(self);
                    throw;
                }
            } catch (...) {
                // No new thread (std::system_error, or no memory for one): a running thread takes
                // this task when its own ends. With none at all, nobody would, so it runs here.
                if (threads_.empty()) {
                    on_caller = std::move(queue_.back());
                    queue_.pop_back();
                    ++running_;
                }
            }
        }
    }
    wake_.notify_one();
    for (auto& t : ended) t.join();
    if (on_caller) {
        try {
            on_caller();
        } catch (...) {
        }
        on_caller = nullptr;
        std::lock_guard lock(mutex_);
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskRuntime::thread_count() {
    std::lock_guard lock(mutex_);
    return threads_.size() + ended_.size();
}

namespace {
thread_local bool own_thread = false;  // a task thread, or the one that started the pool
}  // namespace

void TaskRuntime::work(Threads::iterator self) {
    own_thread = true;
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
        if (!ended_.empty()) {
            Threads ended = take_ended();
            lock.unlock();
            for (auto& t : ended) t.join();
            lock.lock();
            continue;
        }
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A task answers its own failures; nothing may end this thread early.
            }
            task = nullptr;  // release what the task holds before reporting idle
            refill_memory_reserve();
            lock.lock();
            --running_;
            if (queue_.empty() && running_ == 0) idle_.notify_all();
            continue;
        }
        if (stopping_) return;  // the destructor joins this thread
        if (waiting_ >= kIdleThreadsKept) {
            // Enough threads wait already: this one ends, and a waiting one joins it.
            ended_.splice(ended_.end(), threads_, self);
            wake_.notify_one();
            return;
        }
        ++waiting_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || !ended_.empty(); });
        --waiting_;
    }
}

void keep_memory_reserve() {
    reserve_kept = true;
    refill_memory_reserve();
    std::set_new_handler(on_allocation_failure);
}

void settle_time_zone() {
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

namespace {

// How many threads the system lets this process add now, up to `wanted`: each is made and held until
// all are counted. A process limit (RLIMIT_NPROC) counts every thread of the user, so nothing short
// of making them tells.
std::size_t threads_available(std::size_t wanted) {
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool go = false;
    } hold;
    std::vector<pthread_t> made;
    try {
        made.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setstacksize(&attr, 256 * 1024);  // they only wait
    for (std::size_t i = 0; i < wanted; ++i) {
        pthread_t t;
        const int rc = pthread_create(
            &t, &attr,
            [](void* data) -> void* {
                auto* h = static_cast<Hold*>(data);
                std::unique_lock lock(h->mutex);
                h->cv.wait(lock, [h] { return h->go; });
                return nullptr;
            },
            &hold);
        if (rc != 0) break;
        made.push_back(t);
    }
    pthread_attr_destroy(&attr);
    {
        std::lock_guard lock(hold.mutex);
        hold.go = true;
    }
    hold.cv.notify_all();
    for (pthread_t t : made) pthread_join(t, nullptr);
    return made.size();
}

// Runs `n` pieces of work that each wait until all `n` run at once, so the pool brings up all its
// threads; gives up after a while should some never come.
void gather_pool_threads(std::size_t n) {
    using namespace std::chrono;
    std::atomic<std::size_t> arrived{0};
    const auto deadline = steady_clock::now() + seconds(2);
    tbb::parallel_for(
        std::size_t{0}, n,
        [&](std::size_t) {
            arrived.fetch_add(1);
            while (arrived.load() < n && steady_clock::now() < deadline) std::this_thread::sleep_for(microseconds(200));
        },
        tbb::simple_partitioner{});
}

std::terminate_handler previous_terminate = nullptr;

// The pool starts threads from its own threads too, and a refusal there is thrown where nothing can
// catch it. Such a thread parks for the rest of the run instead of ending the process: the pool
// goes on with the threads it has.
[[noreturn]] void on_terminate() {
    if (!own_thread) {
        try {
            if (auto e = std::current_exception()) std::rethrow_exception(e);
        } catch (const std::runtime_error& e) {
            if (std::string_view(e.what()).starts_with("pthread_create has failed")) {
                for (;;) ::pause();
            }
        } catch (...) {
        }
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

// Threads of this process as the system counts them.
std::size_t listed_threads() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace

std::size_t start_pool_threads() {
    own_thread = true;
    previous_terminate = std::set_terminate(on_terminate);
    // Lives for the run: the pool keeps to it whoever uses it later.
    static std::optional<tbb::global_control> cap;
    const auto wanted = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    std::size_t workers = wanted - 1;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Room for every pool thread, every task thread and a few more the pool may start later,
        // or no pool threads at all: then the pool never starts one, and never fails to.
        const std::size_t needed = workers + TaskRuntime::default_thread_limit() + 8;
        const std::size_t before = listed_threads();
        if (threads_available(needed) < needed) workers = 0;
        // A joined thread still counts against the limit until the system has let it go.
        for (int i = 0; i < 200 && listed_threads() > before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (workers + 1 < wanted) cap.emplace(tbb::global_control::max_allowed_parallelism, workers + 1);
    if (workers == 0) return 1;
    try {
        gather_pool_threads(workers + 1);
    } catch (...) {
        // The pool could not start a thread after all: keep it to this thread alone.
        cap.reset();
        cap.emplace(tbb::global_control::max_allowed_parallelism, 1);
        return 1;
    }
    return workers + 1;
}

}  // namespace quillory::backend

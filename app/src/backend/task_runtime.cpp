#include "backend/task_runtime.hpp"

#include <system_error>

namespace quillory::backend {

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // No spawn runs any more, so the list is this thread's alone.
    for (auto& t : threads_) t.join();
}

std::vector<std::thread> TaskRuntime::take_ended_threads() {
    std::vector<std::thread> ended;
    for (const auto id : ended_) {
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            if (it->get_id() != id) continue;
            ended.push_back(std::move(*it));
            threads_.erase(it);
            break;
        }
    }
    ended_.clear();
    return ended;
}

void TaskRuntime::spawn(std::move_only_function<void()> task) {
    std::vector<std::thread> ended;
    std::move_only_function<void()> on_caller;
    {
        std::lock_guard lock(mutex_);
        ended = take_ended_threads();
        queue_.push_back(std::move(task));
        if (available_ < queue_.size()) {
            try {
                threads_.emplace_back([this] { work(); });
                ++available_;
            } catch (const std::system_error&) {
                // No new thread: a running task's thread takes this one when it ends. With none
                // running either, nobody would, so it runs here.
                if (running_ == 0 && available_ == 0) {
                    on_caller = std::move(queue_.back());
                    queue_.pop_back();
                }
            }
        }
    }
    wake_.notify_one();
    for (auto& t : ended) t.join();
    if (on_caller) on_caller();
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskRuntime::thread_count() {
    std::lock_guard lock(mutex_);
    return threads_.size() - ended_.size();
}

void TaskRuntime::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping, and nothing left to run
        auto task = std::move(queue_.front());
        queue_.pop_front();
        --available_;
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // release what the task holds before reporting idle
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
        if (queue_.empty() && available_ >= kIdleThreadsKept) {
            ended_.push_back(std::this_thread::get_id());
            return;
        }
        ++available_;
    }
    --available_;
}

}  // namespace quillory::backend

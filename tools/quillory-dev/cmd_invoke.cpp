// quillory-dev invoke NAME ARGS_JSON [-- LAUNCH_ARGS...]: one command through the router;
// prints {"ok":VALUE} (exit 0) or {"error":TEXT} (exit 1).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dev_backend.hpp"
#include "json_out.hpp"

namespace quillory::dev {

namespace {

// The waiting thread blocks until the router answers; ok and fail lock the mutex, so the answer
// may be delivered from another thread.
class WaitingReply : public backend::Reply {
public:
    void ok(std::string json) override { set(true, std::move(json)); }
    void fail(std::string text) override { set(false, std::move(text)); }

    // The predicate guards against an answer that arrives before the wait starts and against
    // spurious wakeups; a copy is returned, so waiting again gives the same answer.
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }

private:
    // The answer is stored under the lock and the notify comes after it is released; a second
    // answer replaces the first, since emplace destroys the held value before constructing the new
    // one.
    void set(bool ok, std::string text) {
        {
            std::lock_guard lock(mutex_);
            answer_.emplace(ok, std::move(text));
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::pair<bool, std::string>> answer_;
};

int invoke(const Args& args) {
    // The name and ARGS_JSON must both come before "--"; everything from index 2 onward is left
    // for the launch arguments.
    if (args.size() < 2 || args[0] == "--" || args[1] == "--") {
        return fail("usage: quillory-dev invoke NAME ARGS_JSON [-- LAUNCH_ARGS...]");
    }
    // With exceptions turned off, invalid JSON yields a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(args[1], nullptr, false);
    if (parsed.is_discarded()) return fail("ARGS_JSON is not valid JSON");
    DevBackend backend(launch_args_after_dashes(args, 2));
    // It is held through shared_ptr, so both this frame and the call handed to the router own the
    // reply.
    auto reply = std::make_shared<WaitingReply>();
    if (!backend::command_router({args[0], std::move(parsed), reply}, backend.context)) {
        return fail(backend::command_not_found(args[0]));
    }
    // The wait happens only after the router has accepted the call, and it blocks until that call
    // answers through ok or fail.
    auto [ok, text] = reply->wait();
    if (!ok) return fail(text);
    print_line("{\"ok\":" + text + "}");
    return 0;
}

const Register r{"invoke", invoke};

}  // namespace

}  // namespace quillory::dev

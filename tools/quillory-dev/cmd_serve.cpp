// quillory-dev serve [-- LAUNCH_ARGS...]: one session for the whole run. Reads {"cmd":NAME,"args":{...}}
// per line and prints {"seq":n,"ok":VALUE} or {"seq":n,"error":TEXT} as the answers arrive
// (n = the input line number). Blank lines are skipped; a line that is not exactly one such object
// (a NUL byte in it included) is answered with an error and not run. Task commands overlap as in the
// application; with --sequential each line's answer is awaited before the next line is read.
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/json_writer.hpp"
#include "command.hpp"
#include "dev_backend.hpp"
#include "json_out.hpp"

namespace quillory::dev {

namespace {

class LineReply : public backend::Reply {
public:
    LineReply(std::uint64_t seq, std::mutex& out) : seq_(seq), out_(out) {}

    void wait() {
        std::unique_lock lock(done_mutex_);
        done_cv_.wait(lock, [this] { return done_; });
    }

    void ok(std::string json) override { emit("ok", json); }
    void fail(std::string text) override { emit("error", backend::json_string(text)); }

private:
    void emit(const char* key, const std::string& value) {
        std::string line = "{\"seq\":" + std::to_string(seq_) + ",\"" + key + "\":";
        line += value;
        line += '}';
        {
            std::lock_guard lock(out_);
            print_line(line);
        }
        {
            std::lock_guard lock(done_mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
    }

    std::uint64_t seq_;
    std::mutex& out_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

int serve(const Args& args) {
    bool sequential = false;
    for (const auto& a : args) {
        if (a == "--") break;
        if (a == "--sequential") {
            sequential = true;
        } else {
            return fail("usage: quillory-dev serve [--sequential] [-- LAUNCH_ARGS...]");
        }
    }
    DevBackend backend(launch_args_after_dashes(args, 0));
    std::mutex out;
    std::string line;
    std::uint64_t seq = 0;
    while (std::getline(std::cin, line)) {
        ++seq;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto reply = std::make_shared<LineReply>(seq, out);
        // The JSON reader takes a NUL byte for the end of its input and would run the line's valid
        // start, whatever follows.
        if (line.find('\0') != std::string::npos) {
            reply->fail("request line holds a NUL byte");
            continue;
        }
        auto request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            reply->fail("request line must be an object {\"cmd\":NAME,\"args\":{...}}");
            continue;
        }
        // Moved, not copied: copying a parsed value recurses once per nesting level.
        auto args = request.find("args");
        backend::Call call{request["cmd"].get<std::string>(),
                           args != request.end() ? std::move(*args) : nlohmann::json::object(), reply};
        const std::string name = call.name;
        if (!backend::command_router(std::move(call), backend.context)) reply->fail(backend::command_not_found(name));
        if (sequential) reply->wait();
    }
    backend.tasks.wait_idle();
    return 0;
}

const Register r{"serve", serve};

}  // namespace

}  // namespace quillory::dev

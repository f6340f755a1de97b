// quillory-dev serve [-- LAUNCH_ARGS...]: one session for the whole run. Reads {"cmd":NAME,"args":{...}}
// per line and prints {"seq":n,"ok":VALUE} or {"seq":n,"error":TEXT} as the answers arrive
// (n = the input line number). Blank lines are skipped; a line that is not exactly one such object
// (a NUL byte in it included) is answered with an error and not run. Task commands overlap as in the
// application; with --sequential each line's answer is awaited before the next line is read.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <limits>
#include <new>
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

// Prints the answer of line `seq` saying "out of memory", without allocating.
void print_out_of_memory(std::uint64_t seq, std::mutex& out) noexcept {
    char line[80];
    const int n = std::snprintf(line, sizeof line, "{\"seq\":%llu,\"error\":\"out of memory\"}\n",
                                static_cast<unsigned long long>(seq));
    std::lock_guard lock(out);
    std::fwrite(line, 1, static_cast<std::size_t>(n), stdout);
    std::fflush(stdout);
}

// Never throws: an answer whose line cannot be built is printed as "out of memory".
class LineReply : public backend::Reply {
public:
    LineReply(std::uint64_t seq, std::mutex& out) : seq_(seq), out_(out) {}

    void wait() {
        std::unique_lock lock(done_mutex_);
        done_cv_.wait(lock, [this] { return done_; });
    }

    void ok(std::string json) override { emit("ok", json); }
    void fail(std::string text) override {
        std::string value;
        try {
            value = backend::json_string(text);
        } catch (const std::bad_alloc&) {
            print_out_of_memory(seq_, out_);
            finish();
            return;
        }
        emit("error", value);
    }

private:
    void emit(const char* key, const std::string& value) {
        try {
            std::string line = "{\"seq\":" + std::to_string(seq_) + ",\"" + key + "\":";
            line += value;
            line += '}';
            std::lock_guard lock(out_);
            print_line(line);
        } catch (const std::bad_alloc&) {
            print_out_of_memory(seq_, out_);
        }
        finish();
    }

    void finish() {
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

// Reads the line and hands it to the router. False when out of memory before the line was handed
// over (the caller answers it then).
bool run_line(const std::string& line, std::uint64_t seq, std::mutex& out, DevBackend& backend, bool sequential) {
    auto reply = std::make_shared<LineReply>(seq, out);
    // The JSON reader takes a NUL byte for the end of its input and would run the line's valid
    // start, whatever follows.
    if (line.find('\0') != std::string::npos) {
        reply->fail("request line holds a NUL byte");
        return true;
    }
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        reply->fail("request line must be an object {\"cmd\":NAME,\"args\":{...}}");
        return true;
    }
    // Moved, not copied: copying a parsed value recurses once per nesting level.
    auto args = request.find("args");
    backend::Call call{request["cmd"].get<std::string>(),
                       args != request.end() ? std::move(*args) : nlohmann::json::object(), reply};
    backend::release_json(request);
    const std::string name = call.name;
    // The router answers every call it takes, out of memory included.
    if (!backend::command_router(std::move(call), backend.context)) reply->fail(backend::command_not_found(name));
    if (sequential) reply->wait();
    return true;
}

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
    // Before any other thread: time zone, then the pool's threads while there is room for them.
    backend::settle_time_zone();
    backend::keep_memory_reserve();
    backend::start_pool_threads();
    DevBackend backend(launch_args_after_dashes(args, 0));
    std::mutex out;
    std::string line;
    std::uint64_t seq = 0;
    for (;;) {
        std::getline(std::cin, line);
        if (std::cin.bad() && !std::cin.eof()) {
            // No memory for the line: it is answered, skipped, and reading goes on.
            ++seq;
            print_out_of_memory(seq, out);
            std::cin.clear();
            std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            line = std::string();
            continue;
        }
        if (!std::cin) break;
        ++seq;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        bool handed = false;
        try {
            handed = run_line(line, seq, out, backend, sequential);
        } catch (const std::bad_alloc&) {
        }
        if (!handed) print_out_of_memory(seq, out);
    }
    backend.tasks.wait_idle();
    return 0;
}

const Register r{"serve", serve};

}  // namespace

}  // namespace quillory::dev

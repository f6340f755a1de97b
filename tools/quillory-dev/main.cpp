// quillory-dev: engine and back-end operations one to one, as JSON lines, for tests and benchmarks.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "backend/json_writer.hpp"
#include "command.hpp"
#include "json_out.hpp"

namespace quillory::dev {

// A function-local static is built on first use, so the Register objects in other files can add to
// it during their own static initialisation.
std::map<std::string, Handler>& registry() {
    static std::map<std::string, Handler> r;
    return r;
}

int fail(const std::string& text) {
    print_line(JsonObject{}.str("error", text).text());
    return 1;
}

// Example: {"--box", "200", "a.jpg", "--out", "t.jpg"} gives named box=200 and out=t.jpg, with
// plain a.jpg. A repeated name keeps its last value.
Options parse_options(const Args& args, const std::vector<std::string>& flags) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Everything after "--" is plain, even text that starts with "--".
        if (a == "--") {
            for (++i; i < args.size(); ++i) o.plain.push_back(args[i]);
            break;
        }
        if (a.size() > 2 && a.starts_with("--")) {
            std::string key = a.substr(2);
            bool is_flag = false;
            for (const auto& f : flags) is_flag = is_flag || f == key;
            // A listed flag, or a name that is the last argument, gets an empty value, which is
            // why has() rather than get() tells if it was given.
            if (is_flag || i + 1 >= args.size()) {
                o.named[key] = "";
            } else {
                o.named[key] = args[++i];
            }
        } else {
            o.plain.push_back(a);
        }
    }
    return o;
}

std::string json_string(std::string_view s) { return backend::json_string(s); }

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
    // body_ holds only "{" until the first key is added, so a comma goes before every key except
    // the first.
    if (body_.size() > 1) body_ += ",";
    body_ += json_string(key);
    body_ += ":";
    body_ += json;
    return *this;
}

JsonObject& JsonObject::real(std::string_view key, double v) {
    // JSON has no NaN or infinity, so a non-finite value is written as null.
    if (!std::isfinite(v)) return raw(key, "null");
    char buf[32];
    // Nine significant digits are enough to read a float back exactly.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return raw(key, buf);
}

void print_line(const std::string& json) {
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing each line lets a reading process see it at once, even when stdout is a pipe.
    std::fflush(stdout);
}

}  // namespace quillory::dev

int main(int argc, char** argv) {
    using namespace quillory::dev;
    // With no command given, the registered names are listed on stderr and the exit code is 2,
    // which is set apart from the 1 that fail returns.
    if (argc < 2) {
        std::cerr << "usage: quillory-dev COMMAND [ARGS...]\ncommands:";
        for (const auto& [name, _] : registry()) std::cerr << ' ' << name;
        std::cerr << '\n';
        return 2;
    }
    auto it = registry().find(argv[1]);
    if (it == registry().end()) return fail(std::string("unknown command ") + argv[1]);
    // The handler receives only the arguments after the command name.
    return it->second(Args(argv + 2, argv + argc));
}

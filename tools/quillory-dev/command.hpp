// Subcommands of the developer tool register themselves here, one file each.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quillory::dev {

using Args = std::vector<std::string>;
// Returns the process exit code; prints its JSON lines on stdout.
using Handler = std::function<int(const Args&)>;

std::map<std::string, Handler>& registry();

struct Register {
    Register(const std::string& name, Handler h) { registry().emplace(name, std::move(h)); }
};

// Prints {"error":text} and returns 1.
int fail(const std::string& text);

// Small option reader: "--name value" pairs and plain arguments, in order.
struct Options {
    std::map<std::string, std::string> named;
    std::vector<std::string> plain;
    bool has(const std::string& k) const { return named.contains(k); }
    std::string get(const std::string& k, const std::string& fallback = "") const {
        auto it = named.find(k);
        return it == named.end() ? fallback : it->second;
    }
};
// `flags` lists the options that take no value.
Options parse_options(const Args& args, const std::vector<std::string>& flags = {});

}  // namespace quillory::dev

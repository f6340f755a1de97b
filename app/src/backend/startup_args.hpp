// Which launch arguments and development variables become start-up paths.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::backend {

using EnvReader = std::function<std::optional<std::string>(const std::string&)>;

// Kept: an argument that is empty or does not begin with "-", names a path whose metadata can be
// read (links followed, relative paths against the working folder) and is valid UTF-8 text (the
// page can only receive text).
bool keeps_launch_arg(const std::string& arg);

// Lazy filter over the launch arguments after the program path: next() yields the next kept one.
class StartupArgFilter {
public:
    explicit StartupArgFilter(std::span<const std::string> args) : rest_(args) {}
    std::optional<std::string> next();

private:
    std::span<const std::string> rest_;
};

inline StartupArgFilter startup_arg_filter(std::span<const std::string> args) { return StartupArgFilter(args); }

// The non-empty ";"-separated pieces of VANTRELL_DEV_AUTOLOAD, unchanged; none when unset or not UTF-8.
std::vector<std::string> dev_autoload_paths(const EnvReader& getenv);

// VANTRELL_DEV_AUTOEXPORT when set, UTF-8 and not empty, unchanged.
std::optional<std::string> dev_autoexport_folder(const EnvReader& getenv);

// The kept launch arguments followed by the autoload pieces.
std::vector<std::string> startup_path_list(std::span<const std::string> launch_args, const EnvReader& getenv);

}  // namespace quillory::backend

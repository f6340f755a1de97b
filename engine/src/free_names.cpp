#include "free_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillory::engine {
namespace {

// Names taken by files this call did not make are probed at most this often for one member.
constexpr int kMaxProbesPerFile = 10000;

// Splits a file name into the part before its last extension and the extension with its dot.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

bool write_all(int fd, std::span<const std::uint8_t> content,
               const std::function<bool(std::size_t, std::size_t)>& tell) {
    std::size_t last = 0;
    for (std::size_t done = 0; done < content.size();) {
        const std::size_t step = std::min(content.size() - done, kWriteStep);
        if (tell && !tell(last, step)) return false;
        for (std::size_t put = 0; put < step;) {
            const ssize_t w = ::write(fd, content.data() + done + put, step - put);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            put += static_cast<std::size_t>(w);
        }
        done += step;
        last = step;
    }
    return !tell || tell(last, 0);
}

}  // namespace

std::optional<std::filesystem::path> write_new_file(const std::filesystem::path& wanted,
                                                    std::span<const std::uint8_t> content,
                                                    std::unordered_map<std::string, std::uint64_t>& next_number,
                                                    const std::function<bool(std::size_t, std::size_t)>& step) {
    std::uint64_t& number = next_number.try_emplace(wanted.native(), 1).first->second;
    const auto [stem, ext] = split_extension(wanted.filename().native());
    for (int probe = 0; probe < kMaxProbesPerFile; ++probe, ++number) {
        std::filesystem::path candidate = wanted;
        if (number > 1) candidate.replace_filename(stem + " (" + std::to_string(number) + ")" + ext);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;  // the same number is tried again by the next member of this name
        }
        ++number;
        bool ok = write_all(fd, content, step);
        if (::close(fd) != 0) ok = false;
        if (!ok) {
            ::unlink(candidate.c_str());
            return std::nullopt;
        }
        return candidate;
    }
    return std::nullopt;
}

}  // namespace quillory::engine

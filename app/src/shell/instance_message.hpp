// What a later launch sends to the running instance: its working folder and argument list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

// A launch larger than this is refused rather than buffered.
inline constexpr std::size_t max_instance_message = 16u << 20;

struct InstanceMessage {
    std::vector<std::string> argv;
    std::string cwd;
};

// "QLI1", the string count, then per string its length and bytes (lengths as 4-byte little-endian);
// the working folder comes first.
std::string encode_instance_message(const std::vector<std::string>& argv, const std::string& cwd);

// None until `data` holds one whole, well-formed message (and for anything malformed).
std::optional<InstanceMessage> decode_instance_message(std::string_view data);

}  // namespace quillory::shell

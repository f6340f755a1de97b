// What a later launch sends to the running instance: its working folder and argument list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

// A launch larger than this is refused rather than buffered. The system caps a program's arguments
// and environment together at 6 MiB, whatever its stack limit.
inline constexpr std::size_t max_instance_message = 8u << 20;

struct InstanceMessage {
    std::vector<std::string> argv;
    std::string cwd;
};

// "QLI1", the string count, then per string its length and bytes (lengths as 4-byte little-endian);
// the working folder comes first.
std::string encode_instance_message(const std::vector<std::string>& argv, const std::string& cwd);

// None until `data` holds one whole, well-formed message (and for anything malformed).
std::optional<InstanceMessage> decode_instance_message(std::string_view data);

// Follows a message arriving in pieces. Each piece costs time for its own bytes only: the lengths
// are read once, as they arrive, and the message is decoded once, when it is whole.
class InstanceMessageReader {
public:
    enum class State { Partial, Whole, Malformed };

    // Keeps the piece and says how the message stands. After Whole or Malformed, any more bytes
    // make it Malformed.
    State append(std::string_view piece);
    State state() const { return state_; }

    // The message, once Whole.
    std::optional<InstanceMessage> message() const;

private:
    State scan();

    std::string data_;
    State state_ = State::Partial;
    bool have_header_ = false;
    std::uint32_t strings_left_ = 0;
    std::size_t next_length_at_ = 0;  // where the next string's length field starts
};

}  // namespace quillory::shell

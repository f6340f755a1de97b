/*
 * Frames a later launch's working folder and arguments into one byte string and parses it back,
 * either in one go or piece by piece from a stream. Encoding writes the magic, a string count,
 * then each string as a 4-byte little-endian length and its bytes. The reader keeps every piece in
 * its buffer, but between calls it only walks the length fields, remembering whether the header
 * was read, how many strings remain and where the next length field starts. When the walk ends
 * exactly at the buffer's end the state is Whole, and message() decodes the buffer.
 */
#include "shell/instance_message.hpp"

#include <algorithm>
#include <cstdint>

namespace quillory::shell {
namespace {

constexpr std::string_view magic = "QLI1";

void put_u32(std::string& out, std::uint32_t v) {
    // Least significant byte first: 5 becomes 05 00 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Consumes four bytes from the front of `in`; with fewer left it returns none and leaves `in` as
// it was.
std::optional<std::uint32_t> take_u32(std::string_view& in) {
    if (in.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return v;
}

}  // namespace

std::string encode_instance_message(const std::vector<std::string>& argv, const std::string& cwd) {
    std::string out(magic);
    // The working folder travels as the first string, so two arguments give a count of 3.
    put_u32(out, static_cast<std::uint32_t>(argv.size() + 1));
    put_u32(out, static_cast<std::uint32_t>(cwd.size()));
    out += cwd;
    for (const auto& arg : argv) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

std::optional<InstanceMessage> decode_instance_message(std::string_view data) {
    if (data.size() > max_instance_message || !data.starts_with(magic)) return std::nullopt;
    data.remove_prefix(magic.size());
    auto count = take_u32(data);
    // Each string takes at least its 4-byte length, which bounds the count by the data at hand.
    if (!count || *count == 0 || *count > data.size() / 4) return std::nullopt;
    InstanceMessage msg;
    // The count is at least 1 here, so this cannot wrap; it is the number of strings after the
    // working folder.
    msg.argv.reserve(*count - 1);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto len = take_u32(data);
        // A length beyond the bytes that remain means the message is cut short.
        if (!len || *len > data.size()) return std::nullopt;
        std::string text(data.substr(0, *len));
        data.remove_prefix(*len);
        if (i == 0) {
            msg.cwd = std::move(text);
        } else {
            msg.argv.push_back(std::move(text));
        }
    }
    // Bytes after the last string refuse the whole message, so two messages joined together do not
    // decode.
    if (!data.empty()) return std::nullopt;
    return msg;
}

InstanceMessageReader::State InstanceMessageReader::append(std::string_view piece) {
    // An empty piece leaves a finished state as it is.
    if (state_ != State::Partial) {
        if (!piece.empty()) state_ = State::Malformed;
        return state_;
    }
    // Written as a subtraction so the sum cannot overflow; data_ is never longer than the limit,
    // so the right side cannot wrap.
    if (piece.size() > max_instance_message - data_.size()) {
        data_.clear();
        return state_ = State::Malformed;
    }
    data_.append(piece);
    return state_ = scan();
}

InstanceMessageReader::State InstanceMessageReader::scan() {
    auto u32_at = [this](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(data_[at + i])) << (8 * i);
        return v;
    };
    if (!have_header_) {
        // Checks only the part of the magic received so far, so a wrong first byte is refused at
        // once.
        const std::size_t seen = std::min(data_.size(), magic.size());
        if (std::string_view(data_).substr(0, seen) != magic.substr(0, seen)) return State::Malformed;
        if (data_.size() < magic.size() + 4) return State::Partial;
        strings_left_ = u32_at(magic.size());
        // Each string takes at least its 4-byte length.
        if (strings_left_ == 0 || strings_left_ > max_instance_message / 4) return State::Malformed;
        next_length_at_ = magic.size() + 4;
        have_header_ = true;
    }
    // Each pass reads one length field and steps over its string without reading it. A length
    // field split across pieces waits for the next append.
    while (strings_left_ > 0 && data_.size() >= next_length_at_ + 4) {
        const std::uint32_t len = u32_at(next_length_at_);
        if (len > max_instance_message) return State::Malformed;
        // Widened before adding. For example, the first field sits at offset 8, and a length of 3
        // moves the next field to 15.
        next_length_at_ += 4 + std::size_t{len};
        // The buffer is capped at the limit, so an offset past it could never be reached.
        if (next_length_at_ > max_instance_message) return State::Malformed;
        --strings_left_;
    }
    if (strings_left_ > 0 || data_.size() < next_length_at_) return State::Partial;
    // Extra bytes past the last string make the message Malformed.
    return data_.size() == next_length_at_ ? State::Whole : State::Malformed;
}

// Decoding runs again over the whole buffer, so decode_instance_message repeats every check.
std::optional<InstanceMessage> InstanceMessageReader::message() const {
    if (state_ != State::Whole) return std::nullopt;
    return decode_instance_message(data_);
}

}  // namespace quillory::shell

#include "shell/instance_message.hpp"

#include <cstdint>

namespace quillory::shell {
namespace {

constexpr std::string_view magic = "QLI1";

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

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
    msg.argv.reserve(*count - 1);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto len = take_u32(data);
        if (!len || *len > data.size()) return std::nullopt;
        std::string text(data.substr(0, *len));
        data.remove_prefix(*len);
        if (i == 0) {
            msg.cwd = std::move(text);
        } else {
            msg.argv.push_back(std::move(text));
        }
    }
    if (!data.empty()) return std::nullopt;
    return msg;
}

}  // namespace quillory::shell

// Reading a file held in memory: its bytes as text, and big- and little-endian integers. Callers check
// the bounds first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillory::engine::bytes {

inline std::string_view as_text(std::span<const std::uint8_t> s) {
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

inline std::uint32_t big32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

inline std::uint32_t little32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

}  // namespace quillory::engine::bytes

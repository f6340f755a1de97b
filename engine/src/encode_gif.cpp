#include "encode_common.hpp"
namespace quillory::engine {
std::expected<Bytes, std::string> encode_rgb_gif(std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t height) {
    return std::unexpected(beyond_format("GIF", width, height));
}
}  // namespace quillory::engine

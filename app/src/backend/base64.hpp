// Base64 text (standard alphabet, "=" padding) and the JPEG data URLs built from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillory::backend {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// "data:image/jpeg;base64,<base64 of jpeg>"
std::string jpeg_data_url(std::span<const std::uint8_t> jpeg);

}  // namespace quillory::backend

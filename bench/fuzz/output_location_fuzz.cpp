// Fuzz target: the check of a finished output for a location left. The first byte picks the type whose
// signature goes in front of the rest, so every walker (JPEG, PNG, WebP, TIFF, BMP, GIF, PDF) gets
// inputs of its own; none may read outside them.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillory/engine/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::string_view, 8> kHeads{
        std::string_view("\xFF\xD8\xFF", 3), std::string_view("\x89PNG\r\n\x1A\n", 8), std::string_view("RIFF\0\0\0\0WEBP", 12),
        std::string_view("II*\0", 4),         std::string_view("BM", 2),                std::string_view("GIF89a", 6),
        std::string_view("%PDF-1.4\n", 9),    std::string_view()};
    if (size == 0) return 0;
    const std::string_view head = kHeads[data[0] % kHeads.size()];
    std::vector<std::uint8_t> file(head.begin(), head.end());
    file.insert(file.end(), data + 1, data + size);
    (void)quillory::engine::output_location_left(file);
    (void)quillory::engine::output_location_left(std::span<const std::uint8_t>(data, size));
    return 0;
}

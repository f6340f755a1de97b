// Pieces several subcommands share: option values, output files, JPEG sizes, batch-fit records.
#pragma once

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quillory::engine {
struct BudgetFit;
}

namespace quillory::dev {

// The whole text as one integer of T; false for empty text, trailing characters or overflow.
template <typename T>
bool parse_number(const std::string& text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The whole text as one float (strtof's forms).
bool parse_float(const std::string& text, float& out);

// Writes header then bytes to path, replacing it; false if any of it could not be written.
bool write_output(const std::string& path, std::span<const std::uint8_t> bytes, std::string_view header = {});

// Binary PPM of 8-bit RGB pixels.
bool write_ppm(const std::string& path, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgb);

// Pixel size from a baseline JPEG's frame header, {0, 0} without one.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(std::span<const std::uint8_t> jpeg);

// The record both batch-fit subcommands print.
std::string budget_fit_json(const engine::BudgetFit& fit);

}  // namespace quillory::dev

/*
 * Holds helpers shared by the subcommands: text-to-float parsing, whole-file writing with an
 * optional header, a PPM writer built on that writer, a scan for a JPEG's frame size, and the JSON
 * record for a budget fit.
 */
#include "dev_support.hpp"

#include <cstdlib>
#include <fstream>

#include "json_out.hpp"
#include "quillory/engine/budget.hpp"

namespace quillory::dev {

bool parse_float(const std::string& text, float& out) {
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    // Any leftover character fails the parse, for example "1.5x".
    return !text.empty() && *end == '\0';
}

bool write_output(const std::string& path, std::span<const std::uint8_t> bytes, std::string_view header) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // The stream is checked after close, so a failure while flushing on close also makes this
    // return false.
    return static_cast<bool>(file);
}

bool write_ppm(const std::string& path, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgb) {
    return write_output(path, rgb, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
}

std::pair<std::uint32_t, std::uint32_t> jpeg_size(std::span<const std::uint8_t> j) {
    // Scanning starts at 2 to step past the start marker. Each segment's big-endian length, which
    // counts itself but not the marker, advances pos by 2 plus that length: a segment at 2 with
    // length 16 moves pos to 20.
    for (std::size_t pos = 2; pos + 9 < j.size();) {
        const std::uint32_t len = std::uint32_t{j[pos + 2]} << 8 | j[pos + 3];
        // The frame header holds the height at pos+5 and the width at pos+7, and the pair is
        // returned as {width, height}.
        if (j[pos + 1] == 0xC0) return {std::uint32_t{j[pos + 7]} << 8 | j[pos + 8], std::uint32_t{j[pos + 5]} << 8 | j[pos + 6]};
        pos += 2 + len;
    }
    return {0, 0};
}

std::string budget_fit_json(const engine::BudgetFit& fit) {
    return JsonObject{}
        .str("stage", fit.stage)
        .num("quality", fit.quality)
        .real("scale", fit.scale)
        .num("tries", fit.tries)
        .num("total_out", fit.total_out)
        .num("budget", fit.budget)
        .text();
}

}  // namespace quillory::dev

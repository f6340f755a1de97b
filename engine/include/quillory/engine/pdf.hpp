// The combined PDF: one JPEG image per page, centred with a margin, built in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quillory/engine/types.hpp"

namespace quillory::engine {

struct PdfPage {
    std::span<const std::uint8_t> jpeg;  // borrowed; a complete 8-bit three-component JPEG
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Bytes build_pdf(const std::vector<PdfPage>& pages);

}  // namespace quillory::engine

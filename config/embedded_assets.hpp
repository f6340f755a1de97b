// The page files compiled into the program: Brotli-compressed bytes keyed by their path from the page
// root, and the hash list of the page's scripts. The tables are generated at build time from page/dist.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quillory::shell {

struct Asset {
    std::string_view key;                 // "/index.html", "/assets/index-abc123.js"
    std::span<const unsigned char> data;  // Brotli stream
    std::size_t unpacked_size = 0;        // length of the file before compression
};

struct EmbeddedAssets {
    std::span<const Asset> assets;                     // sorted by key
    std::span<const std::string_view> script_hashes;   // "'sha256-<base64>'" per script asset
    std::span<const std::string_view> inline_scripts;  // empty: the page has none
};

// The generated table of the page this program was built with.
const EmbeddedAssets& page_assets();

}  // namespace quillory::shell

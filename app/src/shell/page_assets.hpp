// Serving the embedded page: which asset a request names, its content type, and its unpacked bytes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/embedded_assets.hpp"

namespace quillory::shell {

// The content type served for a path by its extension; none for anything else, which is refused.
std::optional<std::string_view> content_type_for(std::string_view path);

// The asset key a page URL names ("quillory://localhost/a/b.js?x#y" -> "/a/b.js"; the root names
// "/index.html"); none for a URL outside the page's origin.
std::optional<std::string> asset_key_for_url(std::string_view url);

// Exact key lookup; nullptr when absent.
const Asset* find_asset(const EmbeddedAssets& assets, std::string_view key);

// Decompresses an asset. Fails when the stream is damaged or does not unpack to its recorded size.
std::expected<std::string, std::string> unpack_asset(const Asset& asset);

struct ServedFile {
    std::string bytes;
    std::string_view content_type;
};
// Everything the scheme handler needs for one request; the error is the refusal's text.
std::expected<ServedFile, std::string> serve_page_file(const EmbeddedAssets& assets, std::string_view url);

}  // namespace quillory::shell

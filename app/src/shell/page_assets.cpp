/*
 * Maps a request URL on the page's origin to an embedded, Brotli-compressed asset and returns its
 * unpacked bytes with a content type. serve_page_file runs the steps in order, URL to key, key to
 * type, key to asset, asset to bytes, and stops with a text at the first that fails. The type is
 * checked before the lookup, so an asset with an extension outside the table is never
 * decompressed.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "config/app_config.hpp"

namespace quillory::shell {

std::optional<std::string_view> content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension, content_type;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
    };
    for (const Type& t : types) {
        // The path must be longer than the extension, so a bare ".js" has no type.
        if (path.size() > t.extension.size() && path.ends_with(t.extension)) return t.content_type;
    }
    return std::nullopt;
}

std::optional<std::string> asset_key_for_url(std::string_view url) {
    if (!url.starts_with(page_origin)) return std::nullopt;
    std::string_view rest = url.substr(page_origin.size());
    // Only a slash or nothing may follow the origin, so a longer host that shares the prefix is
    // refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "quillory://localhostile/..."
    // Query and fragment are cut off; when there are none, npos keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty() || rest == "/") return std::string("/index.html");
    return std::string(rest);
}

const Asset* find_asset(const EmbeddedAssets& assets, std::string_view key) {
    // Linear search on each asset's key; the first match is returned.
    auto it = std::ranges::find(assets.assets, key, &Asset::key);
    return it == assets.assets.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> unpack_asset(const Asset& asset) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::unexpected(std::string("out of memory"));
    // Sized in advance to the recorded length, so the decoder writes straight into the result.
    std::string out(asset.unpacked_size, '\0');
    const uint8_t* next_in = asset.data.data();
    std::size_t avail_in = asset.data.size();
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
    std::size_t avail_out = out.size();
    // The output buffer has exactly the recorded size: a stream that wants more is damaged.
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Input left over or output space left unfilled both count as damage. For example, a stream
    // that unpacks to 90 bytes into a 100-byte buffer leaves avail_out at 10.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_out != 0 || avail_in != 0) {
        return std::unexpected(std::string(asset.key) + ": damaged embedded asset");
    }
    return out;
}

std::expected<ServedFile, std::string> serve_page_file(const EmbeddedAssets& assets, std::string_view url) {
    auto key = asset_key_for_url(url);
    if (!key) return std::unexpected(std::string(url) + ": not part of the page");
    auto type = content_type_for(*key);
    if (!type) return std::unexpected(*key + ": type not served");
    const Asset* asset = find_asset(assets, *key);
    if (!asset) return std::unexpected(*key + ": not found");
    auto bytes = unpack_asset(*asset);
    if (!bytes) return std::unexpected(bytes.error());
    return ServedFile{std::move(*bytes), *type};
}

}  // namespace quillory::shell

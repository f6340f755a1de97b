// Minisign public keys and signatures (Ed25519, over the data or over its BLAKE2b-512 hash).
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillory::shell::updater {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// Standard padded base64; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits, most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// The text of a public-key file: "untrusted comment: ..." and the base64 key line.
std::expected<MinisignKey, std::string> parse_public_key_file(std::string_view text);

// The configured form: base64 of a public-key file. The bare key line (as `minisign -P` takes it) is
// accepted too.
std::expected<MinisignKey, std::string> parse_public_key_setting(std::string_view base64_text);

// Checks a signature file's text against `data`: the key id must be the key's, the signature must
// verify ("ED": over the BLAKE2b-512 hash of the data, "Ed": over the data), and so must the global
// signature over the signature and the trusted comment. Gives the trusted comment, now vouched for
// by the key, without its "trusted comment: " prefix.
std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                                                        std::span<const std::uint8_t> data);

// True when a trusted comment names `version` (as the manifest writes it) as the release signed:
// "quillory " and the version, alone or followed by a space and more words.
bool comment_names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace quillory::shell::updater

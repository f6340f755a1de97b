/*
 * Reads minisign public keys and signature files and checks signatures with libsodium. A key comes
 * from a two-line public-key file or from the setting, which holds either the bare key line or
 * base64 of such a file. Every route ends in parse_key_line, which splits 42 decoded bytes into an
 * algorithm tag, a key id and an Ed25519 key. verify_minisign decodes the four-line signature file
 * and matches its key id. It then checks the data signature and the global signature that binds
 * the trusted comment, and returns that comment for checks such as comment_names_version. Each
 * entry point that calls libsodium first checks sodium_ready.
 */
#include "minisign.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include <sodium.h>

namespace quillory::shell::updater {
namespace {

// Bounds the work done on server-supplied text before it is split into lines.
constexpr std::size_t kSignatureFileMax = 16 * 1024;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // A function-local static is initialised once, safely across threads. A failed sodium_init
    // stays failed.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Strict base64 (standard alphabet, padded); nullopt when the text is not exactly `size` bytes of it.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view b64, std::size_t size) {
    // Leaves room for a few bytes beyond size. A longer text fails inside sodium_base642bin, and
    // any other wrong length fails the len check, so both give nullopt. With no characters to
    // ignore, any non-base64 character stops decoding, and the end check catches it.
    std::vector<std::uint8_t> out(size + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size() || len != size)
        return std::nullopt;
    out.resize(len);
    return out;
}

// Lines without their "\n" (and a "\r" before it); blank lines at the end are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::expected<MinisignKey, std::string> parse_key_line(std::string_view line) {
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key.
    auto raw = decode_exact(line, 42);
    if (!raw) return std::unexpected(std::string("the public key line is not 42 bytes of base64"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
    return key;
}

bool ed25519_ok(std::span<const std::uint8_t> sig, std::span<const std::uint8_t> msg,
                const std::array<std::uint8_t, 32>& pk) {
    return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Gives an upper bound on the decoded size. For 56 characters, 56/4*3+3 = 45 bytes of room for
    // at most 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string out;
    char buf[3];
    // Walks from the last byte to the first, so the last stored byte is printed first. Ids {01 00
    // 00 00 00 00 00 00} print as "0000000000000001", trimmed below to "1".
    for (std::size_t i = key_id.size(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%02X", key_id[i]);
        out += buf;
    }
    // minisign prints key ids as plain hexadecimal numbers, without leading zeros.
    const std::size_t first = out.find_first_not_of('0');
    // An all-zero id would otherwise trim to nothing.
    return first == std::string::npos ? "0" : out.substr(first);
}

std::expected<MinisignKey, std::string> parse_public_key_file(std::string_view text) {
    if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
    auto lines = split_lines(text);
    // Exactly two lines must be left once trailing blank lines are dropped.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return std::unexpected(std::string("not a minisign public-key file"));
    return parse_key_line(lines[1]);
}

std::expected<MinisignKey, std::string> parse_public_key_setting(std::string_view base64_text) {
    if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
    // 56 characters is the exact base64 length of a 42-byte key line, so such a text is taken as
    // the bare line. Base64 of a whole file is always longer.
    if (base64_text.size() == 56) return parse_key_line(base64_text);
    if (base64_text.size() > 4096) return std::unexpected(std::string("the public key setting is too long"));
    auto file = decode_base64(base64_text);
    if (!file) return std::unexpected(std::string("the public key setting is not base64"));
    return parse_public_key_file(*file);
}

std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                                                        std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
    if (signature_file.size() > kSignatureFileMax)
        return std::unexpected(std::string("the signature is too long"));
    auto lines = split_lines(signature_file);
    // The order must be: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string("the signature is not a minisign signature file"));

    // The signature line holds 74 bytes: a 2-byte tag, an 8-byte key id and a 64-byte Ed25519
    // signature. The global signature is a bare 64 bytes.
    auto sig = decode_exact(lines[1], 74);
    auto global = decode_exact(lines[3], 64);
    if (!sig || !global) return std::unexpected(std::string("the signature is not a minisign signature file"));

    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected(std::string("unsupported signature algorithm"));

    std::array<std::uint8_t, 8> sig_key_id;
    std::copy(sig->begin() + 2, sig->begin() + 10, sig_key_id.begin());
    // The key id is compared before any cryptographic check, so signing with the wrong key gets
    // its own message naming both ids.
    if (sig_key_id != key.key_id)
        return std::unexpected("the update is signed with key " + key_id_text(sig_key_id) +
                               ", not with the configured key " + key_id_text(key.key_id));

    std::span<const std::uint8_t> ed_sig(sig->data() + 10, 64);
    bool data_ok;
    if (prehashed) {
        // BLAKE2b, unkeyed, at its maximum 64-byte output, the hash the "ED" form signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, hash.size());
        crypto_generichash_update(&st, data.data(), data.size());
        crypto_generichash_final(&st, hash.data(), hash.size());
        data_ok = ed25519_ok(ed_sig, hash, key.public_key);
    } else {
        data_ok = ed25519_ok(ed_sig, data, key.public_key);
    }
    if (!data_ok) return std::unexpected(std::string("the signature does not match the downloaded file"));

    auto comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 signature bytes followed by the comment text. Altering
    // the comment, or pairing it with another signature, fails here even when the data verified.
    std::vector<std::uint8_t> global_msg(ed_sig.begin(), ed_sig.end());
    global_msg.insert(global_msg.end(), comment.begin(), comment.end());
    if (!ed25519_ok(*global, global_msg, key.public_key))
        return std::unexpected(std::string("the trusted comment of the signature does not verify"));
    return std::string(comment);
}

// With version "1.2.3", "quillory 1.2.3" and "quillory 1.2.3 linux" pass. "quillory 1.2.30" fails,
// because "0" follows the version instead of a space. An empty version always fails.
bool comment_names_version(std::string_view trusted_comment, std::string_view version) {
    constexpr std::string_view kProgram = "quillory ";
    if (!trusted_comment.starts_with(kProgram)) return false;
    trusted_comment.remove_prefix(kProgram.size());
    if (version.empty() || !trusted_comment.starts_with(version)) return false;
    trusted_comment.remove_prefix(version.size());
    return trusted_comment.empty() || trusted_comment.front() == ' ';
}

}  // namespace quillory::shell::updater

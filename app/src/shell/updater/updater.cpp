/*
 * Checks the update endpoint for a newer version and installs a verified download. check fetches
 * the manifest over HTTPS within the manifest limits and compares its version with the running
 * one. When it is newer, check builds an Offer from this platform's entry. download_and_install
 * fetches the offer's URL within the download limits and verifies the minisign signature against
 * the configured key. It then checks that the signed comment names the offered version, and only
 * after that replaces the target file. Both methods turn a bad_alloc into a failure text rather
 * than letting it escape.
 */
#include "updater.hpp"

#include <new>
#include <span>

#include "shell/updater/atomic_install.hpp"
#include "shell/updater/https_fetch.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/server_text.hpp"
#include "shell/updater/updater_build_settings.hpp"

namespace quillory::shell::updater {
namespace {

// The manifest carries the signature file's text; its base64 form is taken as well.
std::string signature_text(const std::string& field) {
    // A field that holds a newline is already the signature file's text and is passed on as is. If
    // base64 decoding fails, the field itself is passed on too, and verification is left to reject
    // it.
    if (field.find('\n') != std::string::npos) return field;
    auto decoded = decode_base64(field);
    return decoded ? *decoded : field;
}

}  // namespace

Updater::Updater(UpdaterSettings settings, SemVer running, UpdaterLimits limits)
    : settings_(std::move(settings)), running_(std::move(running)), limits_(limits) {}

std::expected<std::optional<Offer>, std::string> Updater::check() const try {
    if (!is_https_url(settings_.endpoint))
        return std::unexpected("the update endpoint is not HTTPS: " + settings_.endpoint);
    FetchOptions fetch{.ca_file = settings_.ca_file,
                       .max_bytes = limits_.max_manifest_bytes,
                       .total_timeout_s = limits_.manifest_timeout_s};
    auto body = https_get(settings_.endpoint, fetch);
    if (!body) return std::unexpected(body.error());
    auto manifest = parse_manifest(*body);
    if (!manifest) return std::unexpected(manifest.error());
    // An equal or older manifest version gives an empty offer, not an error. Pre-releases rank
    // below their release, so 1.0.0-rc.1 is not offered to a running 1.0.0.
    if (compare_semver(manifest->version, running_) <= 0) return std::optional<Offer>{};

    const std::string platform = current_platform_key();
    auto entry = manifest->platforms.find(platform);
    if (entry == manifest->platforms.end())
        return std::unexpected("the update " + server_text(manifest->version.text) + " has no download for " +
                               platform);
    return Offer{manifest->version, entry->second.url, signature_text(entry->second.signature),
                 manifest->notes, manifest->pub_date};
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while checking for updates"));
}

std::expected<void, std::string> Updater::download_and_install(const Offer& offer,
                                                               const std::filesystem::path& target) const try {
    // The key is parsed before any download, so an unusable setting fails without any network
    // traffic.
    auto key = parse_public_key_setting(settings_.pubkey);
    if (!key) return std::unexpected("the configured update key is unusable: " + key.error());
    if (!is_https_url(offer.url))
        return std::unexpected("the update download is not HTTPS: " + server_text(offer.url));

    FetchOptions fetch{.ca_file = settings_.ca_file,
                       .max_bytes = limits_.max_download_bytes,
                       .total_timeout_s = limits_.download_timeout_s};
    auto body = https_get(offer.url, fetch);
    if (!body) return std::unexpected(body.error());
    // Views the downloaded bytes without copying them; the span is valid only while body lives.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());

    auto comment = verify_minisign(*key, offer.signature, bytes);
    if (!comment) return std::unexpected(comment.error());
    // A validly signed older release offered under a newer version would be a rollback.
    if (!comment_names_version(*comment, offer.version.text))
        return std::unexpected("the update's signature is for \"" + server_text(*comment) +
                               "\", not for the offered version quillory " + server_text(offer.version.text));
    // This is reached only after both the signature check and the version check have passed.
    return replace_file_atomically(target, bytes);
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while installing the update"));
}

SemVer running_version() {
    auto v = parse_semver(kRunningVersion);
    // A build version that does not parse falls back to 0.0.0, so any manifest version above 0.0.0
    // is offered.
    return v ? *v : SemVer{};
}

}  // namespace quillory::shell::updater

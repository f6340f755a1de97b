// The updater: asks the configured endpoint for a manifest, offers a newer version, downloads it,
// verifies its minisign signature and only then installs it over the program.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/services.hpp"
#include "shell/updater/semver.hpp"

namespace quillory::shell::updater {

struct UpdaterLimits {
    std::size_t max_manifest_bytes = 256 * 1024;
    std::size_t max_download_bytes = 256 * 1024 * 1024;
    long manifest_timeout_s = 30;
    long download_timeout_s = 15 * 60;
};

struct Offer {
    SemVer version;
    std::string url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

class Updater {
public:
    Updater(UpdaterSettings settings, SemVer running, UpdaterLimits limits = {});

    // nullopt when the manifest's version is not newer than the running one.
    std::expected<std::optional<Offer>, std::string> check() const;

    // Downloads the offer's artefact, verifies it, and replaces `target` with it. Nothing is written
    // unless the signature verifies; on failure `target` is untouched.
    std::expected<void, std::string> download_and_install(const Offer& offer,
                                                          const std::filesystem::path& target) const;

    const SemVer& running() const { return running_; }

private:
    UpdaterSettings settings_;
    SemVer running_;
    UpdaterLimits limits_;
};

// The version this program reports (the project version).
SemVer running_version();

// Registers "updater|check" and "updater|download_and_install"; an install replaces `target`.
// Network and file work runs on a thread of its own per call.
void register_updater_commands(PluginRegistry& plugins, std::shared_ptr<const Updater> updater,
                               std::filesystem::path target);

}  // namespace quillory::shell::updater

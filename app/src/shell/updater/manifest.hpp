// The update manifest: {"version", "notes"?, "pub_date"?, "platforms": {"{os}-{arch}": {"url", "signature"}}}.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "semver.hpp"

namespace quillory::shell::updater {

struct PlatformUpdate {
    std::string url;
    std::string signature;  // the text of a minisign signature file
};

struct Manifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformUpdate> platforms;
};

std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// This build's key in `platforms`, e.g. "linux-x86_64".
std::string current_platform_key();

}  // namespace quillory::shell::updater

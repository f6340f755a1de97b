// Bounded HTTPS GET over libcurl: HTTPS only (redirects too), certificate and host name verified.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace quillory::shell::updater {

struct FetchOptions {
    std::string ca_file;         // extra trusted CA file; empty: the system store only
    std::size_t max_bytes = 0;   // a larger body is refused
    long connect_timeout_s = 15;
    long total_timeout_s = 60;
    long low_speed_time_s = 30;  // abort when below 1 KB/s for this long
};

// The body of a 200 answer, or a text naming the address and the cause.
std::expected<std::string, std::string> https_get(const std::string& url, const FetchOptions& options);

// True when `url` starts with "https://" (scheme compared without case).
bool is_https_url(const std::string& url);

}  // namespace quillory::shell::updater

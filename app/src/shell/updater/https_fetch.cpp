/*
 * Fetches one HTTPS resource into memory with libcurl. https_get checks the scheme, has curl_ready
 * initialise the library once per process, sets up an easy handle, and lets on_data collect the
 * body into a Sink capped at the caller's byte limit. A failure comes back as a text made of the
 * address, passed through server_text, and the cause. Only a finished transfer with status 200
 * yields the body.
 */
#include "https_fetch.hpp"

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "server_text.hpp"

namespace quillory::shell::updater {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Shared by https_get and on_data through CURLOPT_WRITEDATA. libcurl reports only a write error
// when on_data returns 0, so the two flags let https_get tell which cause stopped the transfer.
struct Sink {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    bool out_of_memory = false;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * nmemb;
    // Compares the chunk with the remaining room rather than adding body.size() + n, so the sum
    // cannot overflow. Body never exceeds max_bytes, so the subtraction does not wrap. With a
    // limit of 100 and 90 bytes held, a 20-byte chunk is refused and a 10-byte chunk is taken.
    if (n > sink->max_bytes - sink->body.size()) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    try {
        sink->body.append(ptr, n);
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        return 0;
    }
    return n;
}

bool curl_ready() {
    static std::once_flag once;
    static bool ok = false;
    // curl_global_init runs once even when callers race. A failure is remembered, so later calls
    // fail at once without trying again.
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

}  // namespace

bool is_https_url(const std::string& url) {
    constexpr std::string_view prefix = "https://";
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != prefix[i]) return false;
    return true;
}

std::expected<std::string, std::string> https_get(const std::string& url, const FetchOptions& options) {
    // The address may come from the manifest.
    const std::string shown = server_text(url);
    if (!is_https_url(url)) return std::unexpected("refusing an address that is not HTTPS: " + shown);
    if (!curl_ready()) return std::unexpected(std::string("libcurl could not be initialised"));
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("libcurl could not be initialised"));
    CURL* c = curl.get();

    Sink sink;
    sink.max_bytes = options.max_bytes;
    char error[CURL_ERROR_SIZE] = {};
    bool set_ok = true;
    // Short-circuit evaluation skips every setting after the first refused one, and the request is
    // then refused before anything is sent.
    auto set = [&](CURLoption opt, auto value) { set_ok = set_ok && curl_easy_setopt(c, opt, value) == CURLE_OK; };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // CAINFO adds the file; the system's hashed CA folder (the library's CAPATH) stays trusted.
    if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    set(CURLOPT_TIMEOUT, options.total_timeout_s);
    set(CURLOPT_LOW_SPEED_LIMIT, 1024L);
    set(CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    set(CURLOPT_USERAGENT, "Quillory-updater");
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_WRITEFUNCTION, &on_data);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (!set_ok) return std::unexpected(std::string("libcurl refused a required setting"));

    const CURLcode rc = curl_easy_perform(c);
    // Checked before rc because on_data's abort reaches here as a write error.
    // CURLE_FILESIZE_EXCEEDED covers a server that announces an oversized body, which MAXFILESIZE
    // refuses up front.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(shown + ": the answer is larger than " + std::to_string(options.max_bytes) + " bytes");
    if (sink.out_of_memory) return std::unexpected(shown + ": out of memory");
    if (rc != CURLE_OK)
        return std::unexpected(shown + ": " + server_text(error[0] ? error : curl_easy_strerror(rc)));
    long status = 0;
    // If the status cannot be read it stays 0, and the answer is refused as HTTP 0.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return std::unexpected(shown + ": the server answered HTTP " + std::to_string(status));
    return std::move(sink.body);
}

}  // namespace quillory::shell::updater

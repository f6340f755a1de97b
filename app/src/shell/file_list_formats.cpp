/*
 * Carries a list of absolute paths to the clipboard and back again. Each path is percent-encoded
 * into a file URI, and all three clipboard texts are built from those URIs in one pass. Dropped
 * URIs go the other way: GLib decodes them, and only files of this host are kept.
 */
#include "shell/file_list_formats.hpp"

#include <glib.h>

namespace quillory::shell {
namespace {

std::string file_uri(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // For "/a b#" the space and "#" become %20 and %23. Bytes 0x80 and up are encoded one by
        // one, so UTF-8 names arrive intact.
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += ch;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

}  // namespace

std::expected<FileListFormats, std::string> file_list_formats(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::unexpected(std::string("nothing to copy"));
    FileListFormats out;
    out.gnome_copied = "copy";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        // A relative or empty path fails the whole list, even after earlier paths were added. No
        // partial result is returned.
        if (p.empty() || p[0] != '/') return std::unexpected("not an absolute path: " + p);
        std::string uri = file_uri(p);
        out.uri_list += uri + "\r\n";
        out.gnome_copied += "\n" + uri;
        // A separator comes before every path but the first, so this text has no trailing newline,
        // unlike uri_list.
        out.plain_text += (i ? "\n" : "") + p;
    }
    return out;
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        char* host = nullptr;
        char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A named host's path would be read here as one of ours.
        const bool here = !host || g_ascii_strcasecmp(host, "localhost") == 0;
        if (path && here) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace quillory::shell

// The clipboard forms of a list of files, and the paths a dropped URI list names.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace quillory::shell {

struct FileListFormats {
    std::string uri_list;      // text/uri-list: "file://..." lines ended by CR LF
    std::string gnome_copied;  // x-special/gnome-copied-files: "copy", then one URI a line
    std::string plain_text;    // the paths, one a line
};

// Paths must be absolute. A path's bytes are percent-encoded in its URI except for unreserved
// characters and "/", so "#", "?", "%" and spaces reach the pasting program unchanged.
std::expected<FileListFormats, std::string> file_list_formats(const std::vector<std::string>& paths);

// The local files among `uris`, decoded to absolute paths, in order. Other schemes, file URIs of
// another host (only none or "localhost" is this machine) and undecodable ones are left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace quillory::shell

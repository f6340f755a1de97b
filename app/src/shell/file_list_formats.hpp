// The clipboard forms of a list of files.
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

}  // namespace quillory::shell

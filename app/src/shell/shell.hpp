// The platform operations the back end and the program's entry call; the GTK layer implements them,
// tests use recording fakes.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace quillory::shell {

// Shows `dir` in the file manager, with `select` (a file inside it) selected when given.
// The error is the text of the start failure.
class FileManager {
public:
    virtual ~FileManager() = default;
    virtual std::expected<void, std::string> reveal(const std::string& dir, const std::string* select) = 0;
};

// Puts a list of files on the clipboard as files (not text). The error is the failure's text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::expected<void, std::string> copy_file_list(const std::vector<std::string>& paths) = 0;
};

// Events to the page and requests to the window.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // Sends `event` with a JSON payload (already serialised) to every web view.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // Asks window `label` for keyboard focus; acted on only when it is visible and not minimised.
    virtual void request_focus(const std::string& label) = 0;
};

}  // namespace quillory::shell

// The desktop entry through which file managers hand files to the program ("Open With", drops on
// launchers). Rewritten at every start so that it follows the executable when it moves.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "shell/services.hpp"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* old_entry_name = "vantrell.desktop";
constexpr const char* entry_name = "quillory.desktop";

// Exec takes the path as one double-quoted argument. Inside the quotes ", `, $ and \ take a
// backslash; a literal % is %%. The string-level escapes of the key file apply on top, so every
// backslash written so far is doubled again and control characters become \n, \t, \r.
std::string exec_argument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
            case '"': case '`': case '$': case '\\': quoted += '\\'; quoted += c; break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += '"';

    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// UTF-8 without overlong forms or surrogates, and no control character the key file cannot escape.
bool writable_text(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || text.size() - i <= extra) return false;
        std::uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        static constexpr std::uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F) return false;
        i += extra + 1;
    }
    return true;
}

// $XDG_DATA_HOME/applications; the variable counts only when it holds an absolute path.
std::optional<fs::path> applications_dir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        return fs::path(data) / "applications";
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return fs::path(home) / ".local" / "share" / "applications";
}

// Written beside the target and renamed over it, so a reader never sees half an entry.
void write_whole(const fs::path& target, const std::string& text) {
    fs::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == text.size() && ::close(fd) == 0;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string desktop_entry_text(const std::string& executable_path) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.4\n";
    text += "Name=Quillory\n";
    text += "Comment=Prepare batches of photos for sending or filing\n";
    text += "Exec=" + exec_argument(executable_path) + " %F\n";
    text += "Terminal=false\n";
    text += "Categories=Graphics;Photography;\n";
    text += "MimeType=image/jpeg;image/png;image/webp;image/tiff;image/bmp;image/heic;image/heif;"
            "application/zip;inode/directory;\n";
    return text;
}

void refresh_desktop_entry() {
    auto dir = applications_dir();
    if (!dir) return;
    std::error_code ec;
    fs::remove(*dir / old_entry_name, ec);

    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return;
    // A key file holds UTF-8 only; an entry naming a mangled path would start nothing.
    if (!writable_text(exe.string())) return;

    fs::create_directories(*dir, ec);
    write_whole(*dir / entry_name, desktop_entry_text(exe.string()));
}

}  // namespace quillory::shell

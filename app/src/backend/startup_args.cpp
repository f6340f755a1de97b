#include "backend/startup_args.hpp"

#include <cstdint>

#include <sys/stat.h>

namespace quillory::backend {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

bool keeps_launch_arg(const std::string& arg) {
    if (!arg.empty() && arg.front() == '-') return false;
    struct stat st{};
    if (::stat(arg.c_str(), &st) != 0) return false;  // also refuses the empty argument
    return is_valid_utf8(arg);
}

std::optional<std::string> StartupArgFilter::next() {
    while (!rest_.empty()) {
        const std::string& arg = rest_.front();
        rest_ = rest_.subspan(1);
        if (keeps_launch_arg(arg)) return arg;
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> read_text_var(const EnvReader& getenv, const std::string& name) {
    if (!getenv) return std::nullopt;
    auto v = getenv(name);
    if (!v || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::vector<std::string> dev_autoload_paths(const EnvReader& getenv) {
    std::vector<std::string> out;
    const auto value = read_text_var(getenv, "VANTRELL_DEV_AUTOLOAD");
    if (!value) return out;
    std::string_view rest = *value;
    for (;;) {
        const std::size_t cut = rest.find(';');
        const std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) out.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return out;
}

std::optional<std::string> dev_autoexport_folder(const EnvReader& getenv) {
    auto value = read_text_var(getenv, "VANTRELL_DEV_AUTOEXPORT");
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::vector<std::string> startup_path_list(std::span<const std::string> launch_args, const EnvReader& getenv) {
    std::vector<std::string> out;
    auto filter = startup_arg_filter(launch_args);
    while (auto arg = filter.next()) out.push_back(std::move(*arg));
    for (auto& p : dev_autoload_paths(getenv)) out.push_back(std::move(p));
    return out;
}

}  // namespace quillory::backend

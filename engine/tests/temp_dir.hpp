// Files written by tests: a private folder removed with its contents, and a whole-file writer.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace fixtures {

inline void write_file(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillory-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes rel (folders made as needed) and returns its full path.
    std::filesystem::path write(const std::string& rel, std::span<const std::uint8_t> content) const {
        const std::filesystem::path p = path / rel;
        std::filesystem::create_directories(p.parent_path());
        write_file(p, content);
        return p;
    }
};

}  // namespace fixtures

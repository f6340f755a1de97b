// The whole-file reader and everything that reads a photo through it refuse what is not a regular file,
// without waiting on it: a FIFO with no writer, a device that never ends, a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "quillory/engine/decode.hpp"
#include "quillory/engine/media.hpp"
#include "../src/file_descriptor.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillory::engine;

namespace {

// Each reader reduced to its error text, or "" when it succeeded.
struct Reader {
    const char* name;
    std::function<std::string(const fs::path&)> error_of;
};

template <typename T>
std::string error_text(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}

const Reader kReaders[] = {
    {"read_whole_file", [](const fs::path& p) { return error_text(read_whole_file(p)); }},
    {"read_file_head", [](const fs::path& p) { return error_text(read_file_head(p, 12)); }},
    {"load_photo", [](const fs::path& p) { return error_text(load_photo(p)); }},
    {"make_thumbnail", [](const fs::path& p) { return error_text(make_thumbnail(p, 160)); }},
    {"make_preview", [](const fs::path& p) { return error_text(make_preview(p, 1280)); }},
};

}  // namespace

TEST(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    fixtures::TempDir d;
    const fs::path fifo = d.path / "photo.jpg";  // a FIFO where a photo used to be
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = d.path / "folder.jpg";
    fs::create_directory(folder);
    // A hang here (the old open of a FIFO) ends in the test timeout; /dev/zero used to be read until
    // the memory ran out.
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), fs::path("/dev/null"), folder}) {
        for (const auto& r : kReaders) {
            EXPECT_EQ(r.error_of(p), p.string() + ": not a regular file") << r.name << " " << p;
        }
    }
}

TEST(ReadWholeFile, APathWithANulIsNotReadAsTheFileBeforeIt) {
    fixtures::TempDir d;
    const std::uint8_t jpeg_head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0};
    const fs::path real = d.write("a.jpg", jpeg_head);
    const fs::path cut = fs::path(real.native() + std::string("\0.png", 5));
    ASSERT_TRUE(read_whole_file(real));
    for (const auto& r : kReaders) {
        EXPECT_EQ(r.error_of(cut), cut.string() + ": Invalid argument") << r.name;
    }
}

TEST(ReadFileHead, ReadsAtMostTheCountAsked) {
    fixtures::TempDir d;
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    const fs::path p = d.write("five.bin", bytes);
    EXPECT_EQ(read_file_head(p, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_file_head(p, 12), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(read_file_head(d.path / "missing", 12).error(), (d.path / "missing").string() + ": No such file or directory");
}

TEST(ReadToEnd, AFileThatGrowsPastItsLimitIsRefusedWithoutTheBufferGrowingPastIt) {
    constexpr std::size_t kLimit = 200000;
    struct Case {
        const char* what;
        std::size_t stated;  // the size the caller was told
        std::size_t real;    // what the descriptor yields
        std::size_t limit;
        int error;
    };
    const Case cases[] = {
        {"as stated", 1000, 1000, kLimit, 0},
        {"grows within the limit", 1000, kLimit, kLimit, 0},
        {"grows one byte past the limit", 1000, kLimit + 1, kLimit, EFBIG},
        {"grows far past the limit", 10, 3 * kLimit, kLimit, EFBIG},
        {"no limit", 10, 3 * kLimit, SIZE_MAX, 0},
    };
    for (const auto& c : cases) {
        fixtures::TempDir d;
        Bytes content(c.real);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
        const fs::path p = d.write("f", content);
        Fd fd{::open(p.c_str(), O_RDONLY)};
        ASSERT_GE(fd.fd, 0);
        Bytes out(c.stated);
        EXPECT_EQ(read_to_end(fd.fd, out, 0, c.limit), c.error) << c.what;
        if (c.error == 0) {
            EXPECT_EQ(out, content) << c.what;
        } else {
            EXPECT_LE(out.capacity(), c.limit + 1) << c.what;
        }
    }
}

// Output naming and exclusive file creation.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/naming.hpp"
#include "backend/output_files.hpp"
#include "export_fixtures.hpp"

namespace fs = std::filesystem;
using namespace quillory::backend;

namespace {

using fixtures::TempDir;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The span only views the string's bytes, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(SanitizeFileName, MapsNamesToStems) {
    struct Case {
        std::string name, stem;
    } cases[] = {
        {"Beach", "Beach"},
        {"a/b:c", "a-b-c"},
        {"\"*/:<>?\\|", "---------"},
        {" trip. ", "trip"},
        {"...", "photo"},
        {"   ", "photo"},
        {"", "photo"},
        {"a. .", "a. "},               // white space exposed by removing dots stays
        {"x\ty", "x-y"},               // control characters become hyphens
        {" \nx", "-x"},                // ... before trimming, so a line feed is not trimmed
        {"\xE3\x80\x80写真\xC2\xA0", "写真"},  // ideographic space and no-break space are white space
        {"Strand \xC3\x9C", "Strand \xC3\x9C"},
        {"CON", "CON"},                // reserved names are not changed
        {"v1.2", "v1.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.stem) << c.name;
}

// One run of trailing digits goes, then one run of trailing blanks, hyphens and underscores: "Trip
// - 01" loses "01" then " - " to give "Trip", "Trip_1-2" only loses "-2"; a stem left empty
// answers nullopt, for which default_pdf_name gives "Photos".
TEST(PdfBaseName, StripsNumberingFromTheFirstStem) {
    struct Case {
        std::string stem;
        std::optional<std::string> base;
    } cases[] = {
        {"IMG_0001", "IMG"},
        {"2024", std::nullopt},
        {"Trip - 01", "Trip"},
        {"Trip_1-2", "Trip_1"},
        {"Holiday", "Holiday"},
        {"__", std::nullopt},
        {"A 1 _", "A 1"},  // each step runs once: the digit before the blank stays
        {"Sea-_-7", "Sea"},
    };
    for (const auto& c : cases) EXPECT_EQ(pdf_base_name(c.stem), c.base) << c.stem;
    EXPECT_EQ(pdf_base_name(std::nullopt), std::nullopt);
    EXPECT_EQ(default_pdf_name(pdf_base_name("2024")), "Photos");
    EXPECT_EQ(default_pdf_name(pdf_base_name("IMG_0001")), "IMG");
}

TEST(UniqueOutputName, SkipsEveryExistingEntry) {
    TempDir dir;
    EXPECT_EQ(unique_output_name(dir.path, "Beach", "jpg"), "Beach.jpg");
    std::ofstream(dir.path / "Beach.jpg") << "x";
    EXPECT_EQ(unique_output_name(dir.path, "Beach", "jpg"), "Beach (2).jpg");
    fs::create_directory(dir.path / "Beach (2).jpg");
    fs::create_symlink(dir.path / "nowhere", dir.path / "Beach (3).jpg");
    EXPECT_EQ(unique_output_name(dir.path, "Beach", "jpg"), "Beach (4).jpg");
    EXPECT_EQ(unique_output_name(dir.path, "Beach", "png"), "Beach.png");
}

TEST(WriteNewFile, NumbersTakenNamesAndKeepsExistingFiles) {
    TempDir dir;
    std::ofstream(dir.path / "Beach.jpg") << "old";
    // The existing file is never overwritten: the first write takes (2) and keeps "old" in
    // Beach.jpg, and bytes reports the 3 bytes written.
    auto first = write_new_file(dir.path, "Beach", "jpg", bytes_of("one"));
    auto second = write_new_file(dir.path, "Beach", "jpg", bytes_of("two"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->file_name, "Beach (2).jpg");
    EXPECT_EQ(first->bytes, 3u);
    EXPECT_EQ(second->file_name, "Beach (3).jpg");
    EXPECT_EQ(read_text(dir.path / "Beach.jpg"), "old");
    EXPECT_EQ(read_text(dir.path / "Beach (2).jpg"), "one");
    EXPECT_EQ(read_text(dir.path / "Beach (3).jpg"), "two");
}

TEST(WriteNewFile, NeverWritesThroughALink) {
    TempDir dir;
    // The dangling link counts as taken and its target is never created, so the name is not opened
    // by following the link.
    fs::create_symlink(dir.path / "target.jpg", dir.path / "Beach.jpg");
    auto written = write_new_file(dir.path, "Beach", "jpg", bytes_of("data"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->file_name, "Beach (2).jpg");
    EXPECT_FALSE(fs::exists(dir.path / "target.jpg"));
}

// Eight threads write five files each; every write must succeed, no name may repeat across
// threads, each file holds its writer's text, and exactly 40 entries remain, so no half-made file
// is left behind.
TEST(WriteNewFile, ConcurrentWritersNeverShareAName) {
    TempDir dir;
    constexpr int kWriters = 8, kEach = 5;
    std::vector<std::vector<std::string>> names(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            std::string data = "writer " + std::to_string(w);
            for (int k = 0; k < kEach; ++k)
                if (auto r = write_new_file(dir.path, "Beach", "jpg", bytes_of(data))) names[w].push_back(r->file_name);
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_EQ(names[w].size(), std::size_t{kEach});
        for (const auto& n : names[w]) {
            EXPECT_TRUE(all.insert(n).second) << n;
            EXPECT_EQ(read_text(dir.path / n), "writer " + std::to_string(w)) << n;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), kWriters * kEach);
}

TEST(WriteNewFile, ReportsThePathAndTheSystemText) {
    TempDir dir;
    // A 300-character stem is over the name limit; the error carries the full path tried and the
    // system's message text.
    const std::string long_stem(300, 'a');
    auto too_long = write_new_file(dir.path, long_stem, "jpg", bytes_of("x"));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().path, dir.path / (long_stem + ".jpg"));
    EXPECT_EQ(too_long.error().os_error, "File name too long");

    auto no_folder = write_new_file(dir.path / "missing", "Beach", "jpg", bytes_of("x"));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().os_error, "No such file or directory");
    // The failed writes leave the test folder empty.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// Runs in a child process: a file size limit makes the write fail part-way (EFBIG).
[[noreturn]] void write_past_size_limit(const fs::path& dir) {
    // Ignoring SIGXFSZ makes writing past the limit fail with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // With a 16-byte limit, the 1000-byte write fails after it has started.
    limit.rlim_cur = limit.rlim_max = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_new_file(dir, "Beach", "jpg", bytes_of(std::string(1000, 'x')));
    bool ok = !r && r.error().os_error == "File too large" && fs::is_empty(dir);
    // _Exit skips exit handlers and test teardown in the child; only the exit code reports back to
    // the parent.
    std::_Exit(ok ? 0 : 1);
}

TEST(WriteNewFile, RemovesAFileItCouldNotFinish) {
    TempDir dir;
    // EXPECT_EXIT runs the body in a child process, so the size limit never applies to the test
    // process itself.
    EXPECT_EXIT(write_past_size_limit(dir.path), ::testing::ExitedWithCode(0), "");
}

// The folder of one export remembers where each name's numbering stopped and lists the folder once a
// name was found taken many times, and still gives each file the name a probe from the plain name would:
// gaps, folders, dangling links, other extensions and a name taken after the listing included, and the
// number of a failed write tried again.
TEST(OutputFolder, GivesTheNamesAProbeFromThePlainNameWould) {
    TempDir dir;
    // Taken names run x.jpg, x (2).jpg up to x (60).jpg with gaps at 20 and 41, 30 a folder and 31
    // a dangling link.
    for (int n = 1; n <= 60; ++n) {
        if (n == 20 || n == 41) continue;
        const std::string name = n == 1 ? std::string("x.jpg") : std::string("x (").append(std::to_string(n)).append(").jpg");
        if (n == 30) fs::create_directory(dir.path / name);
        else if (n == 31) fs::create_symlink(dir.path / "nowhere", dir.path / name);
        else std::ofstream(dir.path / name) << "old";
    }
    std::ofstream(dir.path / "x.png") << "old";
    OutputFolder folder(dir.path);
    const std::vector<std::pair<std::string, std::string>> writes{{"x", "jpg"}, {"x", "png"}, {"x", "jpg"}, {"y", "jpg"},
                                                                  {"x", "jpg"}, {"x", "png"}, {"y", "jpg"}};
    // Writes go x (20).jpg, x (2).png, then x (61).jpg because 41 was taken meanwhile, y.jpg, x
    // (62).jpg, x (3).png and y (2).jpg.
    for (std::size_t k = 0; k < writes.size(); ++k) {
        const auto& [stem, ext] = writes[k];
        // A file is made after the folder object exists, so its remembered numbering must not hand
        // out 41.
        if (k == 1) std::ofstream(dir.path / "x (41).jpg") << "made meanwhile";
        // The expected name is probed from the plain name just before each write.
        const std::string expected = unique_output_name(dir.path, stem, ext);
        auto r = folder.write_new_file(stem, ext, bytes_of("new"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->file_name, expected);
    }
    EXPECT_EQ(read_text(dir.path / "x (20).jpg"), "new");
    EXPECT_EQ(read_text(dir.path / "x (41).jpg"), "made meanwhile");
    EXPECT_EQ(read_text(dir.path / "x (62).jpg"), "new");
    EXPECT_EQ(read_text(dir.path / "x (2).jpg"), "old");

    // A name whose write failed is tried again by the next file of that name.
    OutputFolder missing(dir.path / "missing");
    EXPECT_FALSE(missing.write_new_file("z", "jpg", bytes_of("x")));
    fs::create_directory(dir.path / "missing");
    // Once the folder exists, the retry gets the plain "z.jpg", so the failed attempt used up no
    // number.
    auto again = missing.write_new_file("z", "jpg", bytes_of("x"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->file_name, "z.jpg");
}

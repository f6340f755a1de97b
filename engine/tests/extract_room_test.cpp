// Disk room for extracted members: ingests running side by side, and a disk that fills while a member
// is written, against a free-space source that models a small file system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillory/engine/intake.hpp"
#include "temp_dir.hpp"
#include "zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace quillory::engine;
using fixtures::make_zip;
using fixtures::Member;
using fixtures::TempDir;

namespace {

Bytes photo(std::size_t n, unsigned seed) {
    Bytes b(n, static_cast<std::uint8_t>(seed));
    const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::copy(std::begin(head), std::end(head), b.begin());
    for (std::size_t i = 4; i < 12; ++i) b[i] = static_cast<std::uint8_t>(seed >> (8 * (i % 4)));
    return b;
}

// Bytes in the files below dir: what a file system of its own would have lost to them.
std::uint64_t bytes_below(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        const std::uint64_t n = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        if (!size_ec) total += n;
    }
    return total;
}

// A file system of `capacity` bytes holding only what lands below `root`. Its first answers wait until
// `first_wait` callers have asked (or a while has passed), so that ingests that ask before they write
// all ask at the same moment.
struct SmallDisk {
    fs::path root;
    std::uint64_t capacity;
    std::uint64_t taken_by_others = 0;  // once anything of ours is written
    unsigned first_wait = 0;
    std::mutex mutex{};
    std::condition_variable arrived{};
    unsigned waiting = 0;

    std::optional<std::uint64_t> free_now() {
        {
            std::unique_lock lock(mutex);
            if (first_wait > 0) {
                if (++waiting >= first_wait) arrived.notify_all();
                arrived.wait_for(lock, std::chrono::milliseconds(300), [&] { return waiting >= first_wait; });
                first_wait = 0;
            }
        }
        const std::uint64_t used = bytes_below(root);
        const std::uint64_t others = used > 0 ? taken_by_others : 0;
        return capacity > used + others ? capacity - used - others : 0;
    }
};

}  // namespace

TEST(ExtractRoom, ParallelIngestsNeverWriteIntoTheBytesKeptFree) {
    constexpr std::size_t kMember = (1 << 20) + 4096;  // written in two steps, and asked about before read
    constexpr unsigned kIngests = 6, kMembersEach = 3;
    constexpr std::uint64_t kKeepFree = 256 << 10;
    struct Case {
        const char* what;
        std::uint64_t room;  // free beyond what is kept free
        std::size_t written;
    };
    const Case cases[] = {
        {"room for five members and a half", 5 * kMember + kMember / 2, 5},
        {"room for every member", kIngests * kMembersEach * kMember, kIngests * kMembersEach},
        {"room for none", kMember - 1, 0},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path root = d.path / "session";
        SmallDisk disk{root, kKeepFree + c.room};
        disk.first_wait = kIngests;
        std::vector<fs::path> zips;
        for (unsigned i = 0; i < kIngests; ++i) {
            std::vector<Member> members;
            for (unsigned m = 0; m < kMembersEach; ++m) {
                std::string name = "p";
                name += std::to_string(m);
                name += ".jpg";
                members.push_back({name, photo(kMember, i * kMembersEach + m + 1)});
            }
            std::string zip = "in/z";
            zip += std::to_string(i);
            zip += ".zip";
            zips.push_back(d.write(zip, make_zip(members)));
        }
        const ExtractLimits limits{.keep_free_bytes = kKeepFree, .free_space = [&](const fs::path&) { return disk.free_now(); }};
        std::vector<CollectedMedia> results(kIngests);
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < kIngests; ++i)
            threads.emplace_back([&, i] { results[i] = collect_media({zips[i]}, root, limits); });
        for (auto& t : threads) t.join();

        std::size_t written = 0;
        std::uint64_t other = 0;
        for (const auto& r : results) {
            written += r.candidates.size();
            other += r.other_skipped;
        }
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(other, kIngests * kMembersEach - c.written) << c.what;
        EXPECT_EQ(bytes_below(root), c.written * kMember) << c.what;
        EXPECT_GE(*disk.free_now(), kKeepFree) << c.what;
    }
}

TEST(ExtractRoom, AMemberIsDroppedWhenTheDiskFillsWhileItIsWritten) {
    constexpr std::size_t kMember = 3 << 20;  // written in several steps
    constexpr std::uint64_t kKeepFree = 1 << 20;
    struct Case {
        const char* what;
        std::uint64_t taken_by_others;  // as soon as the first bytes of ours are on disk
        bool written;
    };
    const Case cases[] = {
        {"nobody else writes", 0, true},
        {"someone else takes a little", kMember / 2, true},
        {"someone else takes the room", kMember * 2, false},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path root = d.path / "session";
        SmallDisk disk{root, kKeepFree + kMember * 2, c.taken_by_others};
        const ExtractLimits limits{.keep_free_bytes = kKeepFree, .free_space = [&](const fs::path&) { return disk.free_now(); }};
        const CollectedMedia r = collect_media({d.write("z.zip", make_zip({{"big.jpg", photo(kMember, 1)}}))}, root, limits);
        EXPECT_EQ(r.candidates.size(), c.written ? 1u : 0u) << c.what;
        EXPECT_EQ(r.other_skipped, c.written ? 0u : 1u) << c.what;
        EXPECT_EQ(bytes_below(root), c.written ? kMember : 0u) << c.what;  // nothing half written stays
    }
}

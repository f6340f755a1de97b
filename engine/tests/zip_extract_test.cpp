// ZIP extraction against hostile archives: where members land, how free names are found, how much one
// ingest may write and hold, and names that hide a NUL.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "../src/zip_names.hpp"
#include "../src/zip_raw_names.hpp"
#include "quillory/engine/intake.hpp"
#include "allocation_watch.hpp"
#include "temp_dir.hpp"
#include "hand_zip.hpp"
#include "zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace quillory::engine;
using fixtures::make_zip;
using fixtures::Member;
using fixtures::HandZip;
using fixtures::TempDir;

namespace {

// Builds a JPEG-looking buffer of n bytes: FF D8 FF E0, then bytes 4 to 11 taken from the seed,
// then zeros. n must be at least 4 for the header copy. Byte i is seed >> 8*(i%4), so seed 999
// (0x3E7) gives E7 03 00 00, twice for n of 12 or more. Equal seeds give equal contents, which is
// how the cases make duplicates.
Bytes photo(std::size_t n, unsigned seed) {
    Bytes b(n, 0);
    const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::copy(std::begin(head), std::end(head), b.begin());
    for (std::size_t i = 4; i < n && i < 12; ++i) b[i] = static_cast<std::uint8_t>(seed >> (8 * (i % 4)));
    return b;
}

// For example, numbered("f", 2) gives "f2.jpg".
std::string numbered(const char* prefix, unsigned i) {
    std::string name = prefix;
    name += std::to_string(i);
    name += ".jpg";
    return name;
}

// A file that can't be opened reads back as empty Bytes, so comparing it with a photo fails rather
// than throwing.
Bytes read_back(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Every file below `dir`, relative to it.
std::set<std::string> files_below(const fs::path& dir) {
    // Directories are left out, so folders made during extraction don't count toward the file
    // totals the tests compare.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

}  // namespace

// The folder is the archive's file name without its last extension. ".zip" keeps its whole name,
// since std::filesystem gives a leading-dot name no extension. Names whose stem would be "..",
// ".", the drive-like "C:" or a backslash path are expected to fall back to "archive".
TEST(ArchiveFolder, IsAlwaysOneNewFolderInsideTheRoot) {
    struct Case {
        std::string file;    // the archive's file name
        std::string folder;  // its folder under the root
    };
    const Case cases[] = {
        {"trip.zip", "trip"},       {"a.tar.zip", "a.tar"},  {".zip", ".zip"},
        {"...zip", "archive"},      {"..zip", "archive"},    {"C:.zip", "archive"},
        {"x\\..\\.zip", "archive"}, {"noext", "noext"},
    };
    for (const auto& c : cases) {
        // Each case gets its own temporary folder. Folders are shared between archives, as the
        // next test shows, so a leftover from an earlier case would get p.jpg numbered instead of
        // placed as expected.
        TempDir d;
        const fs::path root = d.path / "session";
        const fs::path zip = d.write("in/" + c.file, make_zip({{"p.jpg", photo(40, 1)}}));
        const CollectedMedia r = collect_media({zip}, root);
        ASSERT_EQ(r.candidates.size(), 1u) << c.file;
        EXPECT_EQ(r.candidates[0].path, root / c.folder / "p.jpg") << c.file;
        // Nothing but the archive itself lies outside the root.
        EXPECT_EQ(files_below(d.path), (std::set<std::string>{"in/" + c.file, "session/" + c.folder + "/p.jpg"}))
            << c.file;
    }
    // The folder name helper is also checked on paths whose last component gives no usable name.
    EXPECT_EQ(archive_folder_name("/"), "archive");
    EXPECT_EQ(archive_folder_name("x/.."), "archive");
}

// "...zip" and "..zip" fall back to "archive", and "archive.zip" really has that name, so all
// three share one folder. Their equal member names are numbered in input order as p.jpg, "p
// (2).jpg" and "p (3).jpg", each holding its own content.
TEST(ArchiveFolder, FallbackIsSharedLikeAnyFolderAndNeverReplacesAFile) {
    TempDir d;
    const fs::path root = d.path / "session";
    const CollectedMedia r = collect_media({d.write("...zip", make_zip({{"p.jpg", photo(40, 1)}})),
                                            d.write("..zip", make_zip({{"p.jpg", photo(40, 2)}})),
                                            d.write("archive.zip", make_zip({{"p.jpg", photo(40, 3)}}))},
                                           root);
    ASSERT_EQ(r.candidates.size(), 3u);
    EXPECT_EQ(r.candidates[0].path, root / "archive/p.jpg");
    EXPECT_EQ(r.candidates[1].path, root / "archive/p (2).jpg");
    EXPECT_EQ(r.candidates[2].path, root / "archive/p (3).jpg");
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(read_back(r.candidates[i].path), photo(40, i + 1));
}

// Both archives are named trip.zip, so both ingests write into the one trip folder under the root.
TEST(FreeNames, EveryMemberOfOneNameGetsTheNextNumberAndNoFileIsReplaced) {
    TempDir d;
    const fs::path root = d.path / "session";
    // An earlier ingest left "a (3).jpg"; the archive itself also holds a member literally named so.
    const CollectedMedia earlier = collect_media({d.write("one/trip.zip", make_zip({{"a (3).jpg", photo(40, 999)}}))}, root);
    ASSERT_EQ(earlier.candidates.size(), 1u);

    std::vector<Member> members;
    for (unsigned i = 0; i < 5; ++i) members.push_back({"a.jpg", photo(40, i)});
    members.push_back({"a (2).jpg", photo(40, 100)});
    members.push_back({"a.jpg", photo(40, 5)});
    const CollectedMedia r = collect_media({d.write("two/trip.zip", make_zip(members))}, root);
    std::vector<std::string> names;
    for (const auto& c : r.candidates) names.push_back(c.display_name);
    // The first a.jpg keeps its name and the second becomes a (2). a (3) is already on disk, so
    // the next three get 4, 5 and 6. The member literally named "a (2).jpg" finds that name taken
    // and is numbered from its own stem as "a (2) (2).jpg". The last a.jpg continues at 7.
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "a (2).jpg", "a (4).jpg", "a (5).jpg", "a (6).jpg",
                                               "a (2) (2).jpg", "a (7).jpg"}));
    // The file from the earlier ingest still holds its seed-999 contents, so numbering never
    // overwrote it.
    EXPECT_EQ(read_back(root / "trip/a (3).jpg"), photo(40, 999));
    // The seeds in extraction order, which is the candidate order.
    const unsigned seeds[] = {0, 1, 2, 3, 4, 100, 5};
    for (std::size_t i = 0; i < r.candidates.size(); ++i) EXPECT_EQ(read_back(r.candidates[i].path), photo(40, seeds[i]));
}

// Members are stored rather than compressed, 16 bytes each, with distinct seeds so that none is
// skipped as a duplicate. The first keeps a.jpg and the k-th becomes "a (k).jpg", so the last is
// "a (10050).jpg".
TEST(FreeNames, TenThousandMembersOfOneNameAreAllExtracted) {
    // More members of one name than one member may probe names for: each still finds its own.
    constexpr unsigned kCount = 10050;
    std::vector<Member> members;
    for (unsigned i = 0; i < kCount; ++i) members.push_back({"a.jpg", photo(16, i), false, ZIP_CM_STORE});
    TempDir d;
    const CollectedMedia r = collect_media({d.write("many.zip", make_zip(members))}, d.path / "session");
    ASSERT_EQ(r.candidates.size(), kCount);
    EXPECT_EQ(r.other_skipped, 0u);
    EXPECT_EQ(r.candidates.back().display_name, "a (10050).jpg");
    EXPECT_EQ(read_back(r.candidates.back().path), photo(16, kCount - 1));
}

// One call ingests two archives: a.zip holds f0 to f2, and b.zip holds s3, s4 and a 12-byte
// clip.mp4; each photo is 10000 bytes. With a total of 40000, f0 to f2 and s3 fit and s4 is
// skipped. The bounds are inclusive, so a total of exactly 30000 still writes three, and a member
// cap of exactly 10000 writes all five. keep_free_bytes is 0 in the cases about other limits, so
// the machine's free space can't change their counts.
TEST(ExtractLimits, BoundWhatOneIngestWrites) {
    constexpr std::uint64_t kMember = 10000;
    struct Case {
        const char* what;
        ExtractLimits limits;
        std::size_t written;  // of the 3 + 2 members of the two archives, in order
    };
    const Case cases[] = {
        {"defaults", {}, 5},
        {"total reached in the second archive", {.total_bytes = 4 * kMember, .keep_free_bytes = 0}, 4},
        {"total of exactly three members", {.total_bytes = 3 * kMember, .keep_free_bytes = 0}, 3},
        {"total below one member", {.total_bytes = kMember - 1, .keep_free_bytes = 0}, 0},
        {"member cap at the member size", {.member_bytes = kMember, .keep_free_bytes = 0}, 5},
        {"member cap one byte short", {.member_bytes = kMember - 1, .keep_free_bytes = 0}, 0},
        {"disk would be left with too little", {.keep_free_bytes = UINT64_MAX / 2}, 0},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path root = d.path / "session";
        std::vector<Member> first, second;
        for (unsigned i = 0; i < 3; ++i) first.push_back({numbered("f", i), photo(kMember, i)});
        for (unsigned i = 3; i < 5; ++i) second.push_back({numbered("s", i), photo(kMember, i)});
        second.push_back({"clip.mp4", Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}});
        const std::vector<fs::path> zips = {d.write("a.zip", make_zip(first)), d.write("b.zip", make_zip(second))};
        const CollectedMedia r = collect_media(zips, root, c.limits);
        EXPECT_EQ(r.candidates.size(), c.written) << c.what;
        // Every photo not written counts as other_skipped; the video is counted separately
        // whatever the limits.
        EXPECT_EQ(r.other_skipped, 5 - c.written) << c.what;
        EXPECT_EQ(r.videos_skipped, 1u) << c.what;  // nothing written for it either way
        // The two archives plus the written photos, and no other file.
        EXPECT_EQ(files_below(d.path).size(), 2 + c.written) << c.what;
        // The total is per call: the next ingest may write as much again.
        if (c.written == 4) {
            EXPECT_EQ(collect_media({zips[1]}, root, c.limits).candidates.size(), 2u) << c.what;
        }
    }
}

// The member's headers are patched to claim declared bytes. AllocationWatch records the largest
// single allocation and the peak of live bytes during the call.
TEST(ExtractLimits, TheMemberBufferNeverOutgrowsTheCapWhateverTheHeadersSay) {
    constexpr std::uint32_t kCap = 1 << 20;
    constexpr std::size_t kSlack = 256u << 10;  // the archive and the bookkeeping
    // 1 MiB + 512 KiB + 256 KiB = 1835008 bytes: a growth step up to the cap can hold the old
    // half-cap block and the new cap-sized one at once, plus the slack.
    constexpr std::size_t kGrowing = kCap + kCap / 2 + kSlack;  // a growth step holds old and new block
    struct Case {
        const char* what;
        std::size_t real;        // bytes the member inflates to
        std::uint32_t declared;  // what its headers say
        bool written;
        std::size_t peak;        // live bytes at most
    };
    // The cap is inclusive: exactly kCap is written and kCap + 1 is not, whatever was declared.
    // The near-4 GiB claim over 40 bytes is refused while live bytes stay within kSlack, so no
    // buffer was sized from the claim. A true size allows one block of that size with no growth.
    const Case cases[] = {
        {"says 100, holds 8 MiB", 8u << 20, 100, false, kGrowing},
        {"says 100, holds the cap plus one", kCap + 1, 100, false, kGrowing},
        {"says 100, holds exactly the cap", kCap, 100, true, kGrowing},
        {"says 4 GiB, holds 40 bytes", 40, 0xFFFFFFF0u, false, kSlack},
        {"says 0, holds half the cap", kCap / 2, 0, true, kGrowing},
        {"says the truth: one block of its size", kCap / 2, kCap / 2, true, kCap / 2 + kSlack},
    };
    for (const auto& c : cases) {
        TempDir d;
        Bytes zip = make_zip({{"big.jpg", photo(c.real, 7)}});
        fixtures::patch_declared_size(zip, c.declared);
        const fs::path path = d.write("lie.zip", zip);
        CollectedMedia r;
        std::size_t largest_block = 0, peak_live = 0;
        {
            // The watch covers only the call and the assignment to r, and its readings are copied
            // out before it ends, so the assertions' own allocations are not measured.
            AllocationWatch watch;
            r = collect_media({path}, d.path / "session", {.member_bytes = kCap, .keep_free_bytes = 0});
            largest_block = watch.largest();
            peak_live = watch.peak();
        }
        EXPECT_EQ(r.candidates.size(), c.written ? 1u : 0u) << c.what;
        EXPECT_EQ(r.other_skipped, c.written ? 0u : 1u) << c.what;
        // Holds in every case, the near-4 GiB claim included.
        EXPECT_LE(largest_block, kCap) << c.what;
        EXPECT_LE(peak_live, c.peak) << c.what;
        if (c.written) {
            EXPECT_EQ(read_back(r.candidates[0].path), photo(c.real, 7)) << c.what;
        }
    }
}

// One name has a real space and two hide a NUL; those two are built with explicit lengths so the
// NUL and what follows stay in the string. stored_member_names reads them from the archive bytes
// with the NUL intact. Extraction replaces any such name by member_ plus the entry's zero-based
// index and drops its folder part, as "d/c\0d.jpg" at index 2 shows.
TEST(MemberNames, ANulHiddenByTheReaderStillMakesTheNameUnsafe) {
    TempDir d;
    const Bytes zip = make_zip(
        {{"a b.jpg", photo(40, 1)}, {std::string("a\0b.jpg", 7), photo(40, 2)}, {std::string("d/c\0d.jpg", 9), photo(40, 3)}});
    const std::vector<std::string> stored = stored_member_names(zip);
    EXPECT_EQ(stored, (std::vector<std::string>{"a b.jpg", std::string("a\0b.jpg", 7), std::string("d/c\0d.jpg", 9)}));

    const fs::path root = d.path / "session";
    const CollectedMedia r = collect_media({d.write("n.zip", zip)}, root);
    ASSERT_EQ(r.candidates.size(), 3u);
    EXPECT_EQ(r.candidates[0].path, root / "n/a b.jpg");  // a real space is no NUL
    EXPECT_EQ(r.candidates[1].path, root / "n/member_1");
    EXPECT_EQ(r.candidates[2].path, root / "n/member_2");
}

TEST(MemberNames, ANulIsSeenInAnArchiveOfExactly65535Entries) {
    // 65535 fills the end record's 16-bit count, yet without ZIP64 records it is the count itself, and the
    // reader takes it so. Stored members written by hand: no writer is asked whether it adds ZIP64.
    constexpr std::uint32_t kEntries = 0xFFFF;
    Bytes local, central;
    // Appends v as n little-endian bytes, writing zeros past the eighth, so one call can cover the
    // 10 trailing bytes of a directory record without shifting a 64-bit value by 64 or more. For
    // example, put(b, 0x04034b50, 4) appends 50 4B 03 04.
    auto put = [](Bytes& b, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);  // little-endian
    };
    const Bytes jpeg = photo(40, 7);
    // Every entry but the last is the single byte 'x', named by its decimal index; only the last
    // is a photo, and its name holds a NUL.
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        const bool last = i + 1 == kEntries;
        const std::string name = last ? std::string("a\0b.jpg", 7) : std::to_string(i);
        const Bytes data = last ? jpeg : Bytes{'x'};
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<unsigned>(data.size())));
        // The local header's offset, taken before that header is appended, is where the directory
        // record points.
        const std::size_t offset = local.size();
        // The shared fields go to both records in the same order. Only the directory record adds
        // the version made by and, after the sizes, the comment, disk, attribute and offset
        // fields.
        for (Bytes* b : {&local, &central}) {
            const bool dir = b == &central;
            put(*b, dir ? 0x02014b50 : 0x04034b50, 4);
            if (dir) put(*b, 20, 2);  // made by
            put(*b, 20, 2);           // needed to extract
            put(*b, 0, 2 + 2 + 2 + 2);  // flags, method (stored), time, date
            put(*b, crc, 4);
            // The data is stored, so the compressed and uncompressed sizes are equal.
            put(*b, data.size(), 4);
            put(*b, data.size(), 4);
            put(*b, name.size(), 2);
            put(*b, 0, 2);  // extra
            if (dir) {
                put(*b, 0, 2 + 2 + 2 + 4);  // comment, disk, internal and external attributes
                put(*b, offset, 4);
            }
            b->insert(b->end(), name.begin(), name.end());
        }
        local.insert(local.end(), data.begin(), data.end());
    }
    Bytes zip = local;
    zip.insert(zip.end(), central.begin(), central.end());
    // The end record holds the signature, two zero disk numbers, the entry count for this disk and
    // in total, and the directory's size. Then comes the directory's offset, equal to local.size()
    // because the directory follows the local records directly, and last a comment length of 0.
    put(zip, 0x06054b50, 4);
    put(zip, 0, 4);  // disks
    put(zip, kEntries, 2);
    put(zip, kEntries, 2);
    put(zip, central.size(), 4);
    put(zip, local.size(), 4);
    put(zip, 0, 2);

    const std::vector<std::string> stored = stored_member_names(zip);
    ASSERT_EQ(stored.size(), kEntries);
    EXPECT_EQ(stored.back(), std::string("a\0b.jpg", 7));
    TempDir d;
    const fs::path root = d.path / "session";
    const CollectedMedia r = collect_media({d.write("n.zip", zip)}, root);
    // Only the last entry looks like a photo, so there is one candidate, named after its index
    // 65534 because its name holds a NUL. This shows that the last entry of a full 16-bit count is
    // reached.
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].path, root / ("n/member_" + std::to_string(kEntries - 1)));
}

// None of these inputs is an archive. They are empty bytes; 21 bytes, one short of a 22-byte end
// record; an end record claiming one entry in a 46-byte directory at offset 0, where only the end
// signature lies; and full 0xFFFF counts with no ZIP64 locator. Each gives an empty list.
TEST(MemberNames, StoredNamesAreEmptyForWhatIsNoArchive) {
    const Bytes cases[] = {
        {},
        Bytes(21, 'P'),
        Bytes{'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // one entry, none there
        Bytes{'P', 'K', 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // counts full, no ZIP64 locator: none there
    };
    for (const auto& c : cases) EXPECT_TRUE(stored_member_names(c).empty()) << c.size();
    // A real archive lists its names in directory order, folder part included.
    const Bytes zip = make_zip({{"x.jpg", photo(20, 1)}, {"dir/y.png", photo(20, 2)}});
    EXPECT_EQ(stored_member_names(zip), (std::vector<std::string>{"x.jpg", "dir/y.png"}));
}

// The first path is the real file's path with a NUL and "/x.jpg" after it, and it is counted as
// skipped. The real path given next is a fresh candidate with no duplicate counted, so the bytes
// before the NUL were not read as a.jpg.
TEST(CollectMedia, APathWithANulCountsAsSkippedAndIsNotReadAsTheFileBeforeIt) {
    TempDir d;
    const fs::path real = d.write("a.jpg", photo(40, 1));
    const CollectedMedia r = collect_media({fs::path(real.native() + std::string("\0/x.jpg", 7)), real}, d.path / "s");
    EXPECT_EQ(r.other_skipped, 1u);
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].path, real);
    EXPECT_EQ(r.duplicates_skipped, 0u);
}

// HandZip adds one local member and points several directory entries at it. Each entry counts as
// the member would: a photo gives one candidate plus duplicates, a video or text gives one skip
// per entry, and an entry named as a folder counts nowhere. last.jpg comes after them, and its
// extraction shows the member was inflated only once.
TEST(SharedMembers, EntriesOfOneLocalHeaderAreReadOnceAndCountAsThatMemberDid) {
    // 65536 bytes, so the bound below of 66536 fits the member once plus the 100-byte last photo;
    // a second inflation of the member would need 131072.
    constexpr std::uint64_t kSize = 64 << 10;
    const Bytes jpeg_head = {0xFF, 0xD8, 0xFF, 0xE0, 's', 'h', 'a', 'r', 'e', 'd', 0, 0};
    const Bytes mp4_head = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    const Bytes text_head = {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '.', '.'};
    struct Case {
        const char* what;
        Bytes head;
        bool stored;
        unsigned entries;
        bool folder_first;  // the first entry of the member is named as a folder
        std::uint64_t duplicates, videos, other;
        std::size_t candidates;  // the last photo included
    };
    const Case cases[] = {
        {"a photo listed 1000 times", jpeg_head, false, 1000, false, 999, 0, 0, 2},
        {"a stored photo listed 3 times", jpeg_head, true, 3, false, 2, 0, 0, 2},
        {"a photo listed after a folder entry", jpeg_head, false, 3, true, 1, 0, 0, 2},
        {"a video listed 3 times", mp4_head, false, 3, false, 0, 3, 0, 1},
        {"a text listed 3 times", text_head, false, 3, false, 0, 0, 3, 1},
    };
    for (const auto& c : cases) {
        HandZip hand;
        const std::size_t member = hand.add("m", c.head, kSize - c.head.size(), c.stored);
        for (unsigned i = 0; i < c.entries; ++i)
            hand.point(member, i == 0 && c.folder_first ? std::string("dir/") : numbered("e", i));
        hand.point(hand.add("last.jpg", photo(100, 9)));
        TempDir d;
        const fs::path root = d.path / "session";
        // Room to inflate the member once and the last photo: reading any entry of the member again
        // would use it up before the last photo.
        const CollectedMedia r = collect_media({d.write("s.zip", hand.finish())}, root,
                                               {.inflated_bytes = kSize + 1000});
        EXPECT_TRUE(r.zip_errors.empty()) << c.what;
        EXPECT_EQ(r.duplicates_skipped, c.duplicates) << c.what;
        EXPECT_EQ(r.videos_skipped, c.videos) << c.what;
        EXPECT_EQ(r.other_skipped, c.other) << c.what;
        ASSERT_EQ(r.candidates.size(), c.candidates) << c.what;
        EXPECT_EQ(r.candidates.back().display_name, "last.jpg") << c.what;
        EXPECT_EQ(files_below(root).size(), c.candidates) << c.what;  // the member written once at most
    }
}

// The bound counts every inflated byte, duplicates and unwritten members included, and is
// inclusive. With 65536-byte members and a bound of 163840, two fit and the third would reach
// 196608. In the second case the duplicate spends its bytes too, so the third still doesn't fit.
// At exactly 196608 all three are inflated. A bound of 0 means no room, not no limit.
TEST(SharedMembers, InflatingStopsAtTheCallsBoundWhetherWrittenOrNot) {
    constexpr std::uint64_t kSize = 64 << 10;
    struct Case {
        const char* what;
        std::vector<unsigned> seeds;  // one member each; equal seeds are equal contents
        std::uint64_t bound;
        std::size_t written;
        std::uint64_t duplicates, other;
    };
    const Case cases[] = {
        {"three photos, room for two and a half", {1, 2, 3}, kSize * 5 / 2, 2, 0, 1},
        {"a duplicate is inflated too", {1, 1, 3}, kSize * 5 / 2, 1, 1, 1},
        {"room for all exactly", {1, 1, 3}, 3 * kSize, 2, 1, 0},
        {"no room at all", {1, 2}, 0, 0, 0, 2},
    };
    for (const auto& c : cases) {
        std::vector<Member> members;
        for (unsigned s : c.seeds) members.push_back({numbered("p", static_cast<unsigned>(members.size())), photo(kSize, s)});
        TempDir d;
        const CollectedMedia r =
            collect_media({d.write("b.zip", make_zip(members))}, d.path / "session", {.inflated_bytes = c.bound});
        EXPECT_EQ(r.candidates.size(), c.written) << c.what;
        EXPECT_EQ(r.duplicates_skipped, c.duplicates) << c.what;
        EXPECT_EQ(r.other_skipped, c.other) << c.what;
    }
}

TEST(SharedMembers, AnEntryWhoseDataLiesInsideAnotherIsNotInflatedAgain) {
    // a.bin is stored and holds a whole local entry of b.jpg; the directory lists both.
    HandZip inner;
    // b.jpg is stored, so its local entry appears unchanged inside a.bin's stored data.
    inner.add("b.jpg", photo(64 << 10, 5), 0, true);
    HandZip outer;
    const std::size_t a = outer.add("a.bin", inner.locals(), 0, true);
    struct Case {
        const char* what;
        bool inner_first;
        std::size_t candidates;
        std::uint64_t other;
    };
    const Case cases[] = {
        {"the outer entry first: its bytes are taken, the inner one overlaps them", false, 0, 2},
        {"the inner entry first: read, then the outer one overlaps it", true, 1, 1},
    };
    for (const auto& c : cases) {
        // Each case starts from a copy of outer, so directory entries added in one case don't
        // carry into the next.
        HandZip hand = outer;
        // point_into adds a directory entry for inner's first local entry, found at a.bin's data
        // start. Whichever entry is read first takes the bytes; the later one overlapping them
        // counts as other, not as a ZIP error.
        if (c.inner_first) hand.point_into(outer.data_start(a), inner, 0);
        hand.point(a);
        if (!c.inner_first) hand.point_into(outer.data_start(a), inner, 0);
        TempDir d;
        const CollectedMedia r = collect_media({d.write("o.zip", hand.finish())}, d.path / "session");
        EXPECT_TRUE(r.zip_errors.empty()) << c.what;
        EXPECT_EQ(r.candidates.size(), c.candidates) << c.what;
        EXPECT_EQ(r.other_skipped, c.other) << c.what;
    }
}

// A name flagged as UTF-8 that isn't valid UTF-8 shows U+FFFD (EF BF BD) for each bad byte. \xFF
// gives one; the overlong C0 AF gives two and so makes no folder; the surrogate ED A0 80 gives
// three. An invalid comment leaves the name alone. Without the flag, byte 0x82 is read in the
// legacy code page as é.
TEST(MemberNames, AnEntryFlaggedUtf8ThatIsNotLeavesTheOtherPhotosReadable) {
    constexpr std::uint16_t kUtf8 = HandZip::kUtf8Flag;
    struct Case {
        std::string name;
        std::uint16_t flags;
        std::string comment;
        std::string shown;  // the extracted member's name
    };
    const Case cases[] = {
        {"bad\xFF.jpg", kUtf8, "", "bad\xEF\xBF\xBD.jpg"},
        {"x\xC0\xAFy.jpg", kUtf8, "", "x\xEF\xBF\xBD\xEF\xBF\xBDy.jpg"},  // an overlong "/" splits nothing
        {"\xED\xA0\x80.jpg", kUtf8, "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jpg"},
        {"ok.jpg", kUtf8, "comment \xFF", "ok.jpg"},
        {"caf\xC3\xA9.jpg", kUtf8, "", "caf\xC3\xA9.jpg"},
        {"caf\x82.jpg", 0, "", "caf\xC3\xA9.jpg"},  // no flag: the reader's legacy code page
    };
    for (const auto& c : cases) {
        HandZip hand;
        hand.point(hand.add("first.jpg", photo(40, 1)));
        // The middle entry carries the name, flags and comment under test. first.jpg and last.jpg
        // around it show that the rest of the archive still extracts.
        hand.point(hand.add(c.name, photo(40, 2), 0, false, c.flags), {}, {}, c.comment);
        hand.point(hand.add("last.jpg", photo(40, 3)));
        TempDir d;
        const fs::path root = d.path / "session";
        const CollectedMedia r = collect_media({d.write("u.zip", hand.finish())}, root);
        EXPECT_TRUE(r.zip_errors.empty()) << c.shown << ": " << (r.zip_errors.empty() ? "" : r.zip_errors[0]);
        ASSERT_EQ(r.candidates.size(), 3u) << c.shown;
        EXPECT_EQ(r.candidates[1].display_name, c.shown);
        EXPECT_EQ(r.candidates[1].path, root / "u" / c.shown);
        EXPECT_EQ(read_back(r.candidates[1].path), photo(40, 2)) << c.shown;
        EXPECT_EQ(r.candidates[2].display_name, "last.jpg");
    }
}

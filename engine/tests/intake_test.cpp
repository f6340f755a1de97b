/*
 * Tests the intake path that turns dropped files, folders and ZIP archives into photo candidates.
 * It starts with the pure helpers: sniff_kind, content_hash, safe_member_name, archive_stem and
 * display_name_of. Most tests then run collect_media end to end in temporary folders.
 * collect_media walks each input, classifies files by their leading bytes, counts videos, other
 * files and content already seen in the same call, and extracts archive members under the session
 * folder in a subfolder named after the archive. Later tests cover link loops, special files, name
 * clashes with earlier extractions, damaged archives, limits judged before a file is read whole,
 * and folders swapped during the walk through WalkHooks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <string>

#include "quillory/engine/intake.hpp"
#include "../src/intake_walk.hpp"
#include "../src/zip_names.hpp"
#include "allocation_watch.hpp"
#include "temp_dir.hpp"
#include "zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace quillory::engine;

namespace {

// Literals that hold zero bytes must reach this as std::string with an explicit length, or they
// end at the first zero.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A "photo" for intake purposes: only the first bytes matter, the tail makes the content unique.
Bytes jpeg_like(const std::string& tail) { return bytes_of("\xFF\xD8\xFF\xE0" "0123456789" + tail); }
// The ten digits keep each sample above 11 bytes, a length that a later test shows is counted as
// other. The tail makes each content, and so each hash, distinct.
Bytes png_like(const std::string& tail) { return bytes_of("\x89PNG\r\n\x1a\n" "0123456789" + tail); }
// The length is given because the box size starts with zero bytes. The isom brand is one that
// sniff_kind treats as video.
Bytes mp4_like() { return bytes_of(std::string("\0\0\0\x18" "ftypisom" "0000", 16)); }

using fixtures::TempDir;
using fixtures::Member;
using fixtures::make_zip;

}  // namespace

// Among ftyp brands, heic, avif and mif1 give Heic, while isom and qt give Video. RIFF needs WEBP
// at offset 8. A 3-byte JPEG start, GIF and empty input all fall to Other. A failing row is
// reported by its index, the pointer difference from the array start.
TEST(SniffKind, ClassifiesByFirstBytes) {
    struct Case {
        std::string bytes;
        MediaKind kind;
    };
    const Case cases[] = {
        {std::string("\xFF\xD8\xFF\xE1" "xxxxxxxx", 12), MediaKind::Jpeg},
        {std::string("\xFF\xD8\xFF", 3), MediaKind::Other},  // too short
        {std::string("\x89PNG\r\n\x1a\nxxxx", 12), MediaKind::Png},
        {std::string("RIFF\x10\0\0\0WEBP", 12), MediaKind::WebP},
        {std::string("RIFF\x10\0\0\0WAVE", 12), MediaKind::Other},
        {std::string("II*\0xxxxxxxx", 12), MediaKind::Tiff},
        {std::string("MM\0*xxxxxxxx", 12), MediaKind::Tiff},
        {"BMxxxxxxxxxx", MediaKind::Bmp},
        {std::string("PK\3\4xxxxxxxx", 12), MediaKind::Zip},
        {std::string("\0\0\0\x18" "ftypheic", 12), MediaKind::Heic},
        {std::string("\0\0\0\x18" "ftypavif", 12), MediaKind::Heic},
        {std::string("\0\0\0\x18" "ftypmif1", 12), MediaKind::Heic},
        {std::string("\0\0\0\x18" "ftypisom", 12), MediaKind::Video},
        {std::string("\0\0\0\x14" "ftypqt  ", 12), MediaKind::Video},
        {"GIF89axxxxxx", MediaKind::Other},
        {"", MediaKind::Other},
    };
    for (const auto& c : cases) {
        const Bytes b = bytes_of(c.bytes);
        EXPECT_EQ(sniff_kind(b), c.kind) << "case " << (&c - cases);
    }
}

TEST(ContentHash, MatchesSipHash13OverLengthAndContent) {
    // The constant pins the exact output for the three bytes "abc".
    EXPECT_EQ(content_hash(bytes_of("abc")), 0x4AA3E4B34416E6C9ull);
    // Different lengths of the same zero bytes must differ (the length is part of the message),
    // and every tail length 0..15 goes through the final block.
    std::unordered_set<std::uint64_t> seen;
    // Lengths 0 to 15 of zero bytes must give 16 distinct hashes. insert(...).second is false on a
    // repeat, which would fail the check.
    for (std::size_t n = 0; n < 16; ++n) EXPECT_TRUE(seen.insert(content_hash(Bytes(n, 0))).second);
}

// Both slash kinds separate parts. Drive letters and the server, share or device prefixes are
// dropped, and "." and ".." are resolved. The result is nullopt when ".." would climb above the
// top or the name holds a zero byte, while "a/.." resolves to the empty string.
TEST(SafeMemberName, SplitsLikeWindowsAndNeverLeavesTheFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> safe;
    };
    const Case cases[] = {
        {"photos/2023/img1.jpg", "photos/2023/img1.jpg"},
        {"dir\\a.jpg", "dir/a.jpg"},
        {"/abs/a.jpg", "abs/a.jpg"},
        {"C:\\abs\\a.jpg", "abs/a.jpg"},
        {"C:rel.jpg", "rel.jpg"},
        {"\\\\server\\share\\x.jpg", "x.jpg"},
        {"\\\\?\\C:\\x.jpg", "x.jpg"},
        {"\\\\.\\device\\x.jpg", "x.jpg"},
        {"x/../b.jpg", "b.jpg"},
        {"./a//b/./c.jpg", "a/b/c.jpg"},
        {"../evil.jpg", std::nullopt},
        {"a/../../evil.jpg", std::nullopt},
        {"C:\\..\\evil.jpg", std::nullopt},
        {"a/..", ""},
        {std::string("a\0b.jpg", 7), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_member_name(c.name), c.safe) << c.name;
}

// The stem is the last path part minus its final extension. A lone leading dot is not an
// extension, so ".zip" stays whole, and "/" gives the empty string.
TEST(ArchiveStem, DropsOnlyTheLastExtension) {
    EXPECT_EQ(archive_stem("/x/trip.zip"), "trip");
    EXPECT_EQ(archive_stem("a.tar.zip"), "a.tar");
    EXPECT_EQ(archive_stem("/x/.zip"), ".zip");
    EXPECT_EQ(archive_stem("/"), "");
}

TEST(CollectMedia, CountsSkipsAndKeepsFirstCopy) {
    TempDir d;
    const fs::path a = d.write("in/a.jpg", jpeg_like("A"));
    d.write("in/sub/a-copy.jpg", jpeg_like("A"));
    const fs::path png_named_jpg = d.write("in/sub/fake.jpg", png_like("P"));
    d.write("in/clip.mp4", mp4_like());
    d.write("in/short.bin", bytes_of("0123456789A"));  // 11 bytes
    d.write("in/empty.jpg", {});
    d.write("in/anim.gif", bytes_of("GIF89a0123456789"));
    d.write("in/sound.wav", bytes_of(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)));
    d.write("in/.hidden.jpg", jpeg_like("H"));

    // The three candidates are one copy of A, fake.jpg and .hidden.jpg, so dot-files are taken.
    // The two duplicates are the second copy of A found in the walk and `a` given again. A missing
    // input is counted as other rather than failing the call.
    const CollectedMedia r = collect_media({d.path / "in", a, d.path / "missing.jpg"}, d.path / "session");
    // The folder is walked once; `a` given again afterwards is a duplicate.
    ASSERT_EQ(r.candidates.size(), 3u);
    EXPECT_EQ(r.duplicates_skipped, 2u);
    EXPECT_EQ(r.videos_skipped, 1u);
    EXPECT_EQ(r.other_skipped, 5u);  // short, empty, gif, wav, missing
    EXPECT_TRUE(r.zip_errors.empty());
    // Listing order is the file system's; whichever copy came first is the candidate.
    int copies_of_a = 0;
    for (const auto& c : r.candidates) copies_of_a += c.hash == content_hash(jpeg_like("A"));
    EXPECT_EQ(copies_of_a, 1);
    for (const auto& c : r.candidates) {
        // The kind comes from the content, so a PNG named .jpg is Png.
        if (c.path == png_named_jpg) {
            EXPECT_EQ(c.kind, MediaKind::Png);
        }
    }

    // A later call accepts the same content again.
    const CollectedMedia again = collect_media({a}, d.path / "session");
    // Duplicates are tracked only within one call. display_name is the bare file name and size the
    // byte count.
    ASSERT_EQ(again.candidates.size(), 1u);
    EXPECT_EQ(again.candidates[0].display_name, "a.jpg");
    EXPECT_EQ(again.candidates[0].size, jpeg_like("A").size());
    EXPECT_EQ(again.candidates[0].kind, MediaKind::Jpeg);

    // No inputs give no candidates and every counter at zero.
    const CollectedMedia none = collect_media({}, d.path);
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.other_skipped + none.videos_skipped + none.duplicates_skipped, 0u);
}

TEST(CollectMedia, WalkEndsOnLinkLoops) {
    TempDir d;
    d.write("root/x.jpg", jpeg_like("X"));
    fs::create_directory_symlink(d.path / "root", d.path / "root/loop");
    fs::create_directories(d.path / "root/deeper");
    fs::create_directory_symlink(d.path / "root", d.path / "root/deeper/up");
    const CollectedMedia r = collect_media({d.path / "root"}, d.path / "session");
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.duplicates_skipped + r.other_skipped, 0u);
}

// A FIFO and /dev/zero are not regular files: opening a FIFO with no writer blocks, and /dev/zero
// never ends. Each is counted as other.
TEST(CollectMedia, NonRegularFilesAreSkippedWithoutReading) {
    TempDir d;
    const fs::path fifo = d.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const CollectedMedia r = collect_media({fifo, "/dev/zero"}, d.path);
    EXPECT_EQ(r.other_skipped, 2u);
}

TEST(IngestZip, ExtractsNewPhotosAndCountsTheRest) {
    TempDir d;
    const Bytes loose = jpeg_like("loose");
    const fs::path loose_path = d.write("loose.jpg", loose);
    const Bytes zip = make_zip({
        {"dir/", {}, true},
        {"dir/a.jpg", jpeg_like("a")},
        {"dir\\a-again.jpg", jpeg_like("a")},       // duplicate inside the archive
        {"../evil.jpg", jpeg_like("evil")},         // unsafe name, entry index 3
        {"C:\\Windows\\w.png", png_like("w")},
        {"inner.zip", make_zip({{"z.jpg", jpeg_like("z")}})},
        {"empty.jpg", {}},
        {"notes.txt", bytes_of("just some text here")},
        {"clip.mp4", mp4_like()},
        {"same-as-loose.jpg", loose},
        {"stored.jpg", jpeg_like("stored"), false, ZIP_CM_STORE},
    });
    const fs::path zip_path = d.write("trip.zip", zip);
    const fs::path root = d.path / "session";

    const CollectedMedia r = collect_media({loose_path, zip_path}, root);
    std::vector<std::string> names;
    for (const auto& c : r.candidates) names.push_back(c.display_name);
    // Candidates follow the input order, then the member order. The member whose name would leave
    // the folder is kept but named member_3 after its entry index, with the folder entry at index
    // 0.
    EXPECT_EQ(names, (std::vector<std::string>{"loose.jpg", "a.jpg", "member_3", "w.png", "stored.jpg"}));
    // Members are written under the session root, in a folder named by the archive's stem, at
    // their safe names, so "C:\Windows\w.png" lands at Windows/w.png.
    EXPECT_EQ(r.candidates[1].path, root / "trip/dir/a.jpg");
    EXPECT_EQ(r.candidates[2].path, root / "trip/member_3");
    EXPECT_EQ(r.candidates[3].path, root / "trip/Windows/w.png");
    EXPECT_EQ(r.candidates[3].kind, MediaKind::Png);
    // The duplicates are a-again.jpg, matching a.jpg in the same archive, and same-as-loose.jpg,
    // matching the loose file given earlier in the same call. Neither is written to disk.
    EXPECT_EQ(r.duplicates_skipped, 2u);
    EXPECT_EQ(r.videos_skipped, 1u);
    EXPECT_EQ(r.other_skipped, 3u);  // inner zip, empty, text
    EXPECT_FALSE(fs::exists(root / "trip/same-as-loose.jpg"));
    EXPECT_FALSE(fs::exists(root / "trip/dir/a-again.jpg"));
    EXPECT_FALSE(fs::exists(d.path / "evil.jpg"));

    // The extracted bytes are the member's bytes.
    std::ifstream in(r.candidates[1].path, std::ios::binary);
    // The file is read back whole to compare it byte for byte with what was packed.
    const Bytes back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, jpeg_like("a"));
}

TEST(IngestZip, NeverReplacesAFileAnEarlierPhotoUses) {
    TempDir d;
    const fs::path root = d.path / "session";
    const fs::path z1 = d.write("one/trip.zip", make_zip({{"a.jpg", jpeg_like("1")}, {"A.JPG", jpeg_like("2")}}));
    const fs::path z2 = d.write("two/trip.zip", make_zip({{"a.jpg", jpeg_like("3")}}));
    const CollectedMedia first = collect_media({z1}, root);
    const CollectedMedia second = collect_media({z2}, root);
    ASSERT_EQ(first.candidates.size(), 2u);
    ASSERT_EQ(second.candidates.size(), 1u);
    EXPECT_EQ(first.candidates[0].path, root / "trip/a.jpg");
    // The second call finds trip/a.jpg already taken by the first call, so it writes "a (2).jpg"
    // and names the candidate after it. The earlier file keeps its bytes.
    EXPECT_EQ(second.candidates[0].path, root / "trip/a (2).jpg");
    EXPECT_EQ(second.candidates[0].display_name, "a (2).jpg");
    std::ifstream in(root / "trip/a.jpg", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), jpeg_like("1"));
}

TEST(IngestZip, DamagedArchivesAndMembers) {
    TempDir d;
    const fs::path root = d.path / "session";
    // No central directory: one error, no counts.
    const fs::path broken = d.write("broken.zip", bytes_of(std::string("PK\3\4", 4) + std::string(40, 'x')));
    // An archive that cannot be opened gives exactly one zip_errors entry, prefixed by its path,
    // and changes no counter.
    const CollectedMedia r1 = collect_media({broken}, root);
    ASSERT_EQ(r1.zip_errors.size(), 1u);
    EXPECT_TRUE(r1.zip_errors[0].starts_with(broken.string() + ": invalid Zip archive: ")) << r1.zip_errors[0];
    EXPECT_EQ(r1.other_skipped + r1.duplicates_skipped + r1.videos_skipped, 0u);
    EXPECT_TRUE(r1.candidates.empty());

    // A stored member whose bytes were changed after the CRC was written.
    Bytes zip = make_zip({{"bad.jpg", jpeg_like("crc-check-target"), false, ZIP_CM_STORE}});
    const std::string needle = "crc-check-target";
    // A stored member's bytes appear verbatim, so the first match lies in the member data. XOR
    // with 0x20 flips one letter's case, leaving the recorded CRC stale. The member then fails the
    // check and is counted as other.
    auto it = std::search(zip.begin(), zip.end(), needle.begin(), needle.end());
    ASSERT_NE(it, zip.end());
    *it ^= 0x20;
    const CollectedMedia r2 = collect_media({d.write("crc.zip", zip)}, root);
    EXPECT_TRUE(r2.candidates.empty());
    EXPECT_EQ(r2.other_skipped, 1u);

    // Encrypted members and unsupported methods are skipped without a count.
    std::vector<Member> odd;
    // The fifth Member field marks the entry encrypted. BZIP2 is added only when this libzip build
    // supports that method. Neither kind of member adds to any count.
    odd.push_back({"secret.jpg", jpeg_like("secret"), false, ZIP_CM_DEFLATE, true});
    if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) odd.push_back({"b.jpg", jpeg_like("bz"), false, ZIP_CM_BZIP2});
    const CollectedMedia r3 = collect_media({d.write("odd.zip", make_zip(odd))}, root);
    EXPECT_TRUE(r3.candidates.empty());
    EXPECT_EQ(r3.other_skipped + r3.duplicates_skipped + r3.videos_skipped, 0u);
}

TEST(IngestZip, ArchiveFolderNamedByStem) {
    TempDir d;
    const fs::path root = d.path / "session";
    // The stem of ".zip" is ".zip", so the member lands in a folder of that name.
    const CollectedMedia r = collect_media({d.write(".zip", make_zip({{"p.jpg", jpeg_like("dot")}}))}, root);
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].path, root / ".zip/p.jpg");
}

TEST(DisplayText, ReplacesInvalidUtf8) {
    // Each invalid byte becomes U+FFFD, encoded as EF BF BD. A lone FF gives one replacement, and
    // the three-byte ED A0 80 is rejected byte by byte, giving three. Valid UTF-8 such as é passes
    // unchanged.
    EXPECT_EQ(display_name_of(fs::path("/x/caf\xC3\xA9.jpg")), "caf\xC3\xA9.jpg");
    EXPECT_EQ(display_name_of(fs::path("/x/bad\xFF.jpg")), "bad\xEF\xBF\xBD.jpg");
    EXPECT_EQ(display_name_of(fs::path("/x/\xED\xA0\x80.jpg")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jpg");
}

TEST(CollectMedia, AnInputGivenTwiceCountsItsPhotosAsDuplicates) {
    TempDir d;
    const fs::path dir = d.path / "in";
    d.write("in/a.jpg", jpeg_like("a"));
    d.write("in/sub/b.jpg", jpeg_like("b"));
    d.write("in/sub/c.png", png_like("c"));
    const fs::path file = d.write("one.jpg", jpeg_like("one"));
    const fs::path zip = d.write("z.zip", make_zip({{"z1.jpg", jpeg_like("z1")}, {"z2.jpg", jpeg_like("z2")}}));
    fs::create_directory_symlink(dir, d.path / "link-to-in");
    // Duplicates are judged by content within one call. A folder given twice yields its three
    // photos once plus three duplicates, and a folder with its own subfolder yields two
    // duplicates, b and c, in either order. A link to the folder acts like the folder, and an
    // archive given twice makes both of its members duplicates.
    struct Case {
        const char* what;
        std::vector<fs::path> inputs;
        std::size_t candidates;
        std::uint64_t duplicates;
    };
    const Case cases[] = {
        {"a folder twice", {dir, dir}, 3, 3},
        {"a folder and a folder inside it", {dir, dir / "sub"}, 3, 2},
        {"a folder inside, then the folder", {dir / "sub", dir}, 3, 2},
        {"a folder and a link to it", {dir, d.path / "link-to-in"}, 3, 3},
        {"a file twice", {file, file}, 1, 1},
        {"an archive twice", {zip, zip}, 2, 2},
        {"a folder once", {dir}, 3, 0},
    };
    // Each case is a fresh call, so nothing counts as a duplicate of an earlier case, even with
    // the session folder shared.
    for (const auto& c : cases) {
        const CollectedMedia r = collect_media(c.inputs, d.path / "session");
        EXPECT_EQ(r.candidates.size(), c.candidates) << c.what;
        EXPECT_EQ(r.duplicates_skipped, c.duplicates) << c.what;
        EXPECT_EQ(r.other_skipped + r.videos_skipped, 0u) << c.what;
    }
}

TEST(CollectMedia, APhotoIsJudgedByItsHeaderAndSizeBeforeItIsReadWhole) {
    // PNG stores the IHDR width and height big-endian.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto png_header = [&](std::uint32_t w, std::uint32_t h) {
        // After the signature come IHDR's length 13 and its tag, the width and height, bit depth
        // 8, colour type 0 (grey), and zero compression, filter and interlace bytes. The chunk CRC
        // is left out.
        return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(w) + be32(h) + std::string("\x08\x00\0\0\0", 5);
    };
    // Little-endian TIFF with one directory of width and height (LONG), nothing else.
    auto tiff_header = [](std::uint32_t w, std::uint32_t h) {
        // Holds the little-endian mark, the first directory at offset 8 and a count of two
        // entries.
        std::string t("II*\0\x08\0\0\0\x02\0", 10);
        for (auto [tag, v] : {std::pair{0x100u, w}, std::pair{0x101u, h}}) {
            // Each 12-byte entry is the tag, type 4, count 1 and the value in place.
            t += {char(tag), char(tag >> 8), 4, 0, 1, 0, 0, 0, char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        }
        // A next-directory offset of zero ends the chain.
        return t + std::string(4, '\0');
    };
    constexpr std::uint64_t kGiB = 1ull << 30;
    struct Case {
        const char* what;
        std::string header;
        std::uint64_t size;  // the rest is a hole
        std::uint64_t cap;
        bool candidate;
    };
    const Case cases[] = {
        {"8 GiB after a TIFF signature", std::string("II*\0\x08\0\0\0\0\0\0\0", 12), 8 * kGiB, kMaxPhotoFileBytes, false},
        {"8 GiB after a TIFF of 100000 x 100000", tiff_header(100000, 100000), 8 * kGiB, kMaxPhotoFileBytes, false},
        {"2 GiB after a TIFF of 100 x 100", tiff_header(100, 100), 2 * kGiB, kMaxPhotoFileBytes, false},
        {"a small PNG of 30000 x 30000: no decode holds it", png_header(30000, 30000), 4096, kMaxPhotoFileBytes, false},
        {"a small PNG of 20000 x 20000: a grey decode fits", png_header(20000, 20000), 4096, kMaxPhotoFileBytes, true},
        {"a TIFF one byte over the cap", tiff_header(100, 100), (1 << 20) + 1, 1 << 20, false},
        {"a TIFF at the cap", tiff_header(100, 100), 1 << 20, 1 << 20, true},
        {"a JPEG with no readable frame over the cap", "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01", (1 << 20) + 1, 1 << 20, false},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path p = d.write("photo", bytes_of(c.header));
        // Growing the file leaves a hole, so an 8 GiB sample takes little disk. The header stays
        // at the front.
        fs::resize_file(p, c.size);
        CollectedMedia r;
        std::size_t largest = 0;
        {
            AllocationWatch watch;
            // file_bytes sets the size cap for this call. AllocationWatch records the largest
            // single allocation made inside the block.
            r = collect_media({p}, d.path / "session", {.file_bytes = c.cap});
            largest = watch.largest();
        }
        // At the cap a file passes and one byte over it fails, so the cap is inclusive. 20000 ×
        // 20000 is 400 million pixels and passes, while 30000 × 30000 is 900 million and does not.
        EXPECT_EQ(r.candidates.size(), c.candidate ? 1u : 0u) << c.what;
        EXPECT_EQ(r.other_skipped, c.candidate ? 0u : 1u) << c.what;
        if (c.candidate) {
            EXPECT_EQ(r.candidates[0].size, c.size) << c.what;
        } else {
            EXPECT_LT(largest, 1u << 20) << c.what;  // nothing of the file's size was held
        }
    }
}

TEST(CollectMedia, AFolderSwappedWhileWalkedIsNotReadThrough) {
    struct Case {
        const char* what;
        std::string swapped;  // relative to the temp folder; a folder, or a link to one
        bool input;           // given as the input itself rather than met inside it
    };
    const Case cases[] = {
        {"a folder inside swapped for a link", "in/sub", false},
        {"a link to a folder repointed", "in/link", false},
        {"the dropped folder swapped for a link", "in", true},
    };
    for (const auto& c : cases) {
        TempDir d;
        d.write("in/top.jpg", jpeg_like("top"));
        d.write("in/sub/a.jpg", jpeg_like("a"));
        d.write("elsewhere/inside.jpg", jpeg_like("linked"));
        d.write("outside/secret.jpg", jpeg_like("secret"));
        fs::create_directory_symlink(d.path / "elsewhere", d.path / "in/link");
        const fs::path target = d.path / c.swapped;
        WalkHooks hooks;
        int swaps = 0;
        hooks.before_opening_folder = [&](const fs::path& p) {
            // The hook acts only on the first opening of the target: swaps++ yields 0 once, then
            // returns non-zero every time after.
            if (p != target || swaps++) return;
            if (fs::is_symlink(target)) {
                fs::remove(target);
            } else {
                fs::rename(target, d.path / "moved-away");
            }
            fs::create_directory_symlink(d.path / "outside", target);
        };
        const fs::path input = d.path / "in";
        // Same as collect_media but with the hooks, and {} keeps the default limits.
        const CollectedMedia r = collect_media_with({input}, d.path / "session", {}, hooks);
        EXPECT_EQ(swaps, 1) << c.what;
        for (const auto& cand : r.candidates) {
            EXPECT_NE(cand.hash, content_hash(jpeg_like("secret"))) << c.what << ": " << cand.path;
        }
        // When the input itself is swapped, nothing of it need be taken, so only the absence of
        // the secret is checked.
        if (!c.input) {
            // The rest of the folder is still taken.
            bool top = false;
            for (const auto& cand : r.candidates) top |= cand.display_name == "top.jpg";
            EXPECT_TRUE(top) << c.what;
        }
    }
    // Without a swap, a link to a folder is walked like the folder.
    TempDir d;
    // The candidate's path keeps the link in it (in/link/inside.jpg) rather than the target's own
    // path.
    d.write("elsewhere/inside.jpg", jpeg_like("linked"));
    fs::create_directories(d.path / "in");
    fs::create_directory_symlink(d.path / "elsewhere", d.path / "in/link");
    const CollectedMedia r = collect_media({d.path / "in"}, d.path / "session");
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].path, d.path / "in/link/inside.jpg");
}

/*
 * Tests the engine's EXIF functions on blocks from build_exif and on JPEGs from make_jpeg. The
 * date and orientation readers take the file and, optionally, a raw EXIF block. Feeding a real
 * JPEG lets the library reader answer, while feeding kNotAnImage with the block leaves only the
 * raw IFD walk, and the expected values differ where the two paths differ. The GPS-stripping tests
 * check that a block or JPEG keeps its length and every byte outside the location data. Several
 * tests shell out to exiftool and jpeginfo, so those tools must be on the path.
 */
#include "quillory/engine/exif.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../src/jpeg_segments.hpp"
#include "exif_fixtures.hpp"

using namespace quillory::engine;
using namespace fixtures;

namespace {

// Builds the default 8x8 JPEG with `block` as its Exif APP1, with or without the JFIF APP0 before
// it.
Bytes jpeg_with(const Bytes& block, bool jfif = true) {
    JpegSpec s;
    s.jfif = jfif;
    s.exif = block;
    return make_jpeg(s);
}

// IFD0 holds Orientation 1 plus the Exif pointer (30 bytes, so the Exif IFD starts at 38) and the
// Exif IFD holds `date` (18 bytes, ending at 56). A 20-byte date therefore sits at 56..75 in a
// 76-byte block.
Bytes date_block(Field date, bool little = true) {
    ExifSpec s;
    s.little = little;
    s.ifd0 = {short1(little, 274, 1)};
    s.exif = std::vector<Field>{date};
    return build_exif(s);
}

// Bytes that no EXIF reader takes for an image: only the raw walk can answer.
const Bytes kNotAnImage{'n', 'o', 'p', 'e'};

}  // namespace

TEST(FindIfdEntry, HeaderAndBoundsCases) {
    // One-entry IFD0 with Orientation 6, so entry 0 starts at 8 + 2 = 10 in a 26-byte block; with
    // the prefix it is 16, because the position counts from the block start.
    auto one = [](bool le, bool prefix) {
        ExifSpec s;
        s.little = le;
        s.ifd0 = {short1(le, 274, 6)};
        s.prefix = prefix;
        return build_exif(s);
    };
    Bytes ok = one(true, false), ok_mm = one(false, false), prefixed = one(true, true);
    Bytes bad_mark = ok;
    // "IM": the two byte-order bytes disagree.
    bad_mark[1] = 'M';
    Bytes past_end = ok;
    // Points IFD0 at 5000 in a 26-byte block.
    put32(past_end, 4, true, 5000);
    Bytes empty_ifd = ok;
    put16(empty_ifd, 8, true, 0);
    Bytes short_header(ok.begin(), ok.begin() + 7);
    // Eleven bytes hold the entry count at 8..9 but not the 12-byte entry that begins at 10.
    Bytes cut_entry(ok.begin(), ok.begin() + 11);  // count inside, tag of entry 0 not

    struct Case {
        const char* name;
        const Bytes& block;
        std::optional<std::size_t> want;
    } cases[] = {
        {"little-endian", ok, 10},
        {"big-endian", ok_mm, 10},
        {"Exif prefix skipped, position counts from the block start", prefixed, 16},
        {"mixed byte-order mark", bad_mark, std::nullopt},
        {"IFD0 offset past the end", past_end, std::nullopt},
        {"zero entries", empty_ifd, std::nullopt},
        {"header shorter than 8 bytes", short_header, std::nullopt},
        {"entry cut off", cut_entry, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_ifd_entry(c.block, IfdLocation::first(), 274), c.want) << c.name;
    // An empty block has no header at all.
    EXPECT_EQ(find_ifd_entry(Bytes{}, IfdLocation::first(), 274), std::nullopt);
}

TEST(FindIfdEntry, ExaminesAtMost512Entries) {
    // IFD0 claims 1000 entries; the wanted tag sits at entry 511 in one block and at 512 in another.
    for (std::size_t at : {511u, 512u}) {
        // Every entry gets tag 100 and then one is turned into 274; the block really holds all
        // 1000 entries, so only the entry limit can hide the later one.
        Bytes b(8 + 2 + 12 * 1000 + 4, 0);
        b[0] = b[1] = 'I';
        put16(b, 2, true, 42);
        put32(b, 4, true, 8);
        put16(b, 8, true, 1000);
        for (std::size_t k = 0; k < 1000; ++k) put16(b, 10 + 12 * k, true, 100);
        put16(b, 10 + 12 * at, true, 274);
        auto found = find_ifd_entry(b, IfdLocation::first(), 274);
        // Index 511 is the 512th entry, at 10 + 12 * 511 = 6142, and is found; index 512 lies past
        // the limit and gives none.
        if (at == 511) EXPECT_EQ(found, 10 + 12 * at);
        else EXPECT_EQ(found, std::nullopt);
    }
}

// The library reader's rules, as the cases show: the first 19 characters become a dashed date and
// the rest is dropped, an all-blank or colon-only template gives "unknown", and any other text
// comes back quoted with C-style escapes, several NUL-separated strings joined by ", ".
TEST(ReadDateTaken, ThroughTheReader) {
    struct Case {
        const char* name;
        Field field;
        std::optional<std::string> want;
    } cases[] = {
        {"normal date", ascii(36867, "2021:07:04 09:15:00"), "2021-07-04 09:15:00"},
        {"bytes after the 19th ignored", ascii(36867, "2021:07:04 09:15:00.25"), "2021-07-04 09:15:00"},
        {"19 blanks", ascii(36867, std::string(19, ' ')), "unknown"},
        {"blank date", ascii(36867, "    :  :     :  :  "), "unknown"},
        {"already dashed", ascii(36867, "2021-07-04 09:15:00"), "\"2021-07-04 09:15:00\""},
        {"escapes", ascii(36867, "a\"b\\c\x01\xE9"), "\"a\\\"b\\\\c\\x01\\xe9\""},
        {"two strings", ascii(36867, std::string("ab\0cd", 5)), "\"ab\", \"cd\""},
    };
    // The file carries the same block, so the reader answers before any raw walk.
    for (const auto& c : cases) {
        Bytes block = date_block(c.field);
        Bytes file = jpeg_with(block);
        EXPECT_EQ(read_date_taken(file, block), c.want) << c.name;
    }
}

TEST(ReadDateTaken, AbsentOrNoBlock) {
    ExifSpec s;
    s.ifd0 = {short1(true, 274, 1)};
    Bytes no_date = build_exif(s);
    // No DateTimeOriginal in the block, then no EXIF in the file and no block; both give none.
    EXPECT_EQ(read_date_taken(jpeg_with(no_date), no_date), std::nullopt);
    EXPECT_EQ(read_date_taken(make_jpeg({}), std::nullopt), std::nullopt);
    // DateTimeOriginal in IFD0 is not the primary image's Exif IFD field.
    ExifSpec in_ifd0;
    // Tag 36867 placed straight in IFD0 with no Exif IFD, where neither path looks for it.
    in_ifd0.ifd0 = {ascii(36867, "2021:07:04 09:15:00")};
    Bytes b = build_exif(in_ifd0);
    EXPECT_EQ(read_date_taken(jpeg_with(b), b), std::nullopt);
}

// The raw walk accepts only ASCII type, a count from 19 to 24 of which the first 19 bytes are
// used, a blank at the 11th byte and valid UTF-8, and it dashes only the first 10 characters.
TEST(ReadDateTaken, RawWalkWhenTheReaderHasNothing) {
    Field undefined = ascii(36867, "2021:07:04 09:15:00");
    undefined.type = 7;
    // Without the NUL the count is 18, one short of a full date.
    Field count18 = ascii(36867, "2021:07:04 09:15:0", false);
    // 24 characters plus the NUL make a count of 25, one past the limit.
    Field count25 = ascii(36867, "2021:07:04 09:15:00 12345");
    struct Case {
        const char* name;
        Field field;
        bool little;
        std::optional<std::string> want;
    } cases[] = {
        {"II", ascii(36867, "2021:07:04 09:15:00"), true, "2021-07-04 09:15:00"},
        {"MM", ascii(36867, "2021:07:04 09:15:00"), false, "2021-07-04 09:15:00"},
        {"count 24 takes 19 bytes", ascii(36867, "2021:07:04 09:15:00+010"), true, "2021-07-04 09:15:00"},
        {"only the date part loses its colons", ascii(36867, "2021:07:04 xx:yy:zz"), true, "2021-07-04 xx:yy:zz"},
        {"UNDEFINED", undefined, true, std::nullopt},
        {"count 18", count18, true, std::nullopt},
        {"count 25", count25, true, std::nullopt},
        {"no blank", ascii(36867, "2021:07:04T09:15:00"), true, std::nullopt},
        {"not UTF-8", ascii(36867, "2021:07:04 09:15:\xC3\x28"), true, std::nullopt},
    };
    // The reader cannot take kNotAnImage as an image, so each answer comes from the walk over
    // `block`.
    for (const auto& c : cases) {
        Bytes block = date_block(c.field, c.little);
        EXPECT_EQ(read_date_taken(kNotAnImage, block), c.want) << c.name;
    }
    // Value offset past the end of the block.
    Bytes cut = date_block(ascii(36867, "2021:07:04 09:15:00"));
    // Cutting 5 bytes from the 76-byte block leaves the date's 20-byte value at 56 running past
    // the end.
    cut.resize(cut.size() - 5);
    EXPECT_EQ(read_date_taken(kNotAnImage, cut), std::nullopt);
    EXPECT_EQ(read_date_taken(kNotAnImage, std::nullopt), std::nullopt);
}

TEST(ReadDateTaken, RawWalkWhenTheReaderRejectsTheJpeg) {
    // A TIFF header whose magic is not 42 passes our walk but not the reader.
    Bytes block = date_block(ascii(36867, "2021:07:04 09:15:00"));
    // Magic 43 instead of 42: the walk does not check it, the reader refuses it.
    put16(block, 2, true, 43);
    Bytes file = jpeg_with(block);
    EXPECT_EQ(read_date_taken(file, block), "2021-07-04 09:15:00");
    // With no block passed in, a JPEG the reader refuses gives none.
    EXPECT_EQ(read_date_taken(file, std::nullopt), std::nullopt);
}

TEST(ExifReader, BrokenXmpLeavesTheExifValid) {
    // The reader parses XMP along with the EXIF; a bad packet must not send a good EXIF to the raw walk
    // (which PNG, TIFF and WebP files do not have): the dashed date stays quoted and Orientation is read.
    ExifSpec s;
    s.ifd0 = {short1(true, 274, 6)};
    s.exif = std::vector<Field>{ascii(36867, "2021-07-04 09:15:00")};
    Bytes block = build_exif(s);
    // One truncated XMP packet and one that is not XML at all.
    for (std::string packet : {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><broken", "garbage"}) {
        // The XMP APP1 identifier is 29 bytes including its NUL, hence the explicit length.
        std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
        JpegSpec js;
        js.exif = block;
        js.extra = {{JPEG_APP0 + 1, Bytes(xmp.begin(), xmp.end())}};
        Bytes file = make_jpeg(js);
        EXPECT_EQ(read_date_taken(file, block), "\"2021-07-04 09:15:00\"") << packet;
        // Even without the block passed in, the reader finds the EXIF in the file despite the bad
        // XMP.
        EXPECT_EQ(read_date_taken(file, std::nullopt), "\"2021-07-04 09:15:00\"") << packet;
        EXPECT_EQ(read_orientation(file, std::nullopt), 6) << packet;
    }
}

TEST(ReadOrientation, ReaderAndRawWalk) {
    auto block_with = [](bool le, Field f) {
        ExifSpec s;
        s.little = le;
        s.ifd0 = {f};
        return build_exif(s);
    };
    // BYTE type (1), count 1, value 3 held inline.
    Field byte3{274, 1, 1, {3}};
    // SSHORT type (8) with little-endian bytes for 6.
    Field sshort{274, 8, 1, {6, 0}};
    struct Case {
        const char* name;
        Bytes block;
        std::uint16_t via_reader, via_walk;
    } cases[] = {
        {"SHORT 6", block_with(true, short1(true, 274, 6)), 6, 6},
        {"SHORT 6 big-endian", block_with(false, short1(false, 274, 6)), 6, 6},
        {"LONG 6", block_with(true, long1(true, 274, 6)), 6, 6},
        // The walk reads entry bytes 8 and 9 whatever the type: the high half of a big-endian LONG.
        {"LONG 6 big-endian", block_with(false, long1(false, 274, 6)), 6, 1},
        {"BYTE 3", block_with(true, byte3), 3, 3},
        {"0", block_with(true, short1(true, 274, 0)), 1, 1},
        {"9", block_with(true, short1(true, 274, 9)), 1, 1},
        {"LONG with high bits", block_with(true, long1(true, 274, 0x10008)), 8, 8},
        {"SSHORT is left to the walk", block_with(true, sshort), 6, 6},
        {"absent", block_with(true, short1(true, 305, 6)), 1, 1},
    };
    for (const auto& c : cases) {
        // Values outside 1..8 come back as 1 on both paths, and so does a missing tag; the walk
        // takes the 16 bits at entry offset 8, so a little-endian LONG 0x10008 gives 8.
        EXPECT_EQ(read_orientation(jpeg_with(c.block), c.block), c.via_reader) << c.name;
        EXPECT_EQ(read_orientation(kNotAnImage, c.block), c.via_walk) << c.name;
    }
    // No EXIF in the file and no block, then neither an image nor a block; both give the default
    // 1.
    EXPECT_EQ(read_orientation(make_jpeg({}), std::nullopt), 1);
    EXPECT_EQ(read_orientation(kNotAnImage, std::nullopt), 1);
}

TEST(ExtractJpegExif, FindsTheFirstExifSegment) {
    Bytes block = date_block(ascii(36867, "2021:07:04 09:15:00"));
    std::string xmp_id("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
    JpegSpec s;
    // make_jpeg writes spec.exif before the extra segments, so the real block comes first and the
    // later "Exif\0\0II" segment must not win.
    s.extra = {{JPEG_APP0 + 1, Bytes(xmp_id.begin(), xmp_id.end())},
               {JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}}};
    s.exif = block;
    // The result is the block without its 6-byte Exif prefix.
    EXPECT_EQ(extract_jpeg_exif(make_jpeg(s)), block);

    // XMP first, then an Exif segment that is the prefix alone.
    JpegSpec only_prefix;
    only_prefix.extra = {{JPEG_APP0 + 1, Bytes(xmp_id.begin(), xmp_id.end())},
                         {JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0, 0}}};
    // A segment that is the prefix alone yields an empty block, which differs from none.
    EXPECT_EQ(extract_jpeg_exif(make_jpeg(only_prefix)), Bytes{});

    EXPECT_EQ(extract_jpeg_exif(make_jpeg({})), std::nullopt);
    EXPECT_EQ(extract_jpeg_exif(kNotAnImage), std::nullopt);
    Bytes file = jpeg_with(block);
    // SOI and the JFIF APP0 take 20 bytes, and the APP1 holds 82 content bytes, so 40 bytes stop
    // inside that segment.
    Bytes cut(file.begin(), file.begin() + 40);  // inside the APP1 segment
    EXPECT_EQ(extract_jpeg_exif(cut), std::nullopt);
}

namespace {

// IFD0 (3 entries) ends at 50, the Exif IFD at 68, the GPS IFD (2 entries) at 98. The 20-byte date
// follows at 98, and the 24-byte GPSLatitude rationals come last at 118; GPSLatitudeRef "N" stays
// inline.
Bytes gps_block(bool little) {
    ExifSpec s;
    s.little = little;
    s.ifd0 = {short1(little, 274, 6)};
    s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
    s.gps = std::vector<Field>{{1, 2, 2, {'N', 0}}, rationals(little, 2, {52, 31, 12})};
    return build_exif(s);
}

}  // namespace

TEST(StripGpsInExif, BlanksTheGpsDataInPlace) {
    for (bool little : {true, false}) {
        Bytes block = gps_block(little);
        const Bytes before = block;
        // Locates IFD0's GPS pointer entry (tag kTagGpsIfd) whose offset the strip must follow.
        auto entry = find_ifd_entry(block, IfdLocation::first(), kTagGpsIfd);
        ASSERT_TRUE(entry);
        // Only the low 16 bits of the GPS offset are read (bytes 8..9 in II, 10..11 in MM), enough
        // for this small block.
        std::uint32_t gps_at = little ? block[*entry + 8] | (block[*entry + 9] << 8) : (block[*entry + 10] << 8) | block[*entry + 11];
        std::size_t ifd_end = gps_at + 2 + 12 * 2 + 4;
        // The latitude is the last value build_exif appends, so it fills the final 24 bytes.
        std::size_t lat_at = block.size() - 24;  // the last out-of-line value

        ASSERT_TRUE(strip_gps_in_exif(block));
        ASSERT_EQ(block.size(), before.size());
        // The pointer entry must become tag 0xEA1C of type 7 with count and value zero, in the
        // block's byte order.
        Bytes want_entry(12, 0);
        put16(want_entry, 0, little, 0xEA1C);
        put16(want_entry, 2, little, 7);
        EXPECT_TRUE(std::equal(want_entry.begin(), want_entry.end(), block.begin() + static_cast<long>(*entry)));
        // The GPS IFD and the latitude value must read zero, and every byte outside them and the
        // rewritten entry must be unchanged.
        for (std::size_t i = 0; i < block.size(); ++i) {
            bool blanked = (i >= gps_at && i < ifd_end) || i >= lat_at;
            bool rewritten = i >= *entry && i < *entry + 12;
            if (blanked) {
                EXPECT_EQ(block[i], 0) << i;
            } else if (!rewritten) {
                EXPECT_EQ(block[i], before[i]) << i;
            }
        }
        EXPECT_EQ(read_date_taken(kNotAnImage, block), "2021-07-04 09:15:00");
        Bytes again = block;
        // A second strip finds no GPS pointer, reports false and changes nothing.
        EXPECT_FALSE(strip_gps_in_exif(again));
        EXPECT_EQ(again, block);
    }
}

TEST(StripGpsInExif, DamagedBlocks) {
    Bytes good = gps_block(true);
    auto entry = *find_ifd_entry(good, IfdLocation::first(), kTagGpsIfd);

    Bytes gps_past_end = good;
    // With the GPS offset at 100000, far past the end, the strip still succeeds: it rewrites the
    // pointer entry (tag 0xEA1C, low byte first) and leaves everything before it as it was.
    put32(gps_past_end, entry + 8, true, 100000);
    Bytes before = gps_past_end;
    EXPECT_TRUE(strip_gps_in_exif(gps_past_end));
    EXPECT_TRUE(std::equal(gps_past_end.begin(), gps_past_end.begin() + static_cast<long>(entry), before.begin()));
    EXPECT_EQ(gps_past_end[entry], 0x1C);
    EXPECT_EQ(gps_past_end[entry + 1], 0xEA);

    // A GPS value whose extent runs past the end (and a count so large the sum would wrap).
    Bytes huge = good;
    // Taking the latitude entry (the GPS IFD's second), the count is set to 0xFFFFFFFF, so 8 times
    // the count passes 32 bits, and its offset is set to 0xFFFFFFF0.
    std::size_t gps_at = huge[entry + 8] | (huge[entry + 9] << 8);
    put32(huge, gps_at + 2 + 12 + 4, true, 0xFFFFFFFF);
    put32(huge, gps_at + 2 + 12 + 8, true, 0xFFFFFFF0);
    EXPECT_TRUE(strip_gps_in_exif(huge));

    // The cut falls inside the pointer entry's offset field, so the strip refuses and leaves the
    // bytes alone.
    Bytes cut_entry(good.begin(), good.begin() + static_cast<long>(entry) + 10);
    Bytes cut_before = cut_entry;
    EXPECT_FALSE(strip_gps_in_exif(cut_entry));
    EXPECT_EQ(cut_entry, cut_before);

    Bytes no_gps = date_block(ascii(36867, "2021:07:04 09:15:00"));
    Bytes no_gps_before = no_gps;
    EXPECT_FALSE(strip_gps_in_exif(no_gps));
    EXPECT_EQ(no_gps, no_gps_before);

    // A valid MM header whose IFD0 offset is 0xFFFFFFFF.
    Bytes garbage{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(strip_gps_in_exif(garbage));
    Bytes tiny{'I'};
    EXPECT_FALSE(strip_gps_in_exif(tiny));
}

TEST(RawWalk, OffsetsAndCountsNearTheTopOfTheirRange) {
    // Every pointer and value offset of a prefixed block set near 2^32, and counts whose byte size passes
    // 32 bits: the walks answer none, 1 or true and touch nothing outside the block (the sanitizer build checks).
    for (bool little : {true, false}) {
        ExifSpec s;
        s.little = little;
        s.prefix = true;
        s.ifd0 = {short1(little, 274, 6)};
        s.exif = std::vector<Field>{ascii(36867, "2021:07:04 09:15:00")};
        s.gps = std::vector<Field>{rationals(little, 2, {52, 31, 12})};
        const Bytes good = build_exif(s);
        // On a miss the expectation fails and 0 is returned so the later indexing stays in range.
        auto entry_in = [&](const Bytes& b, IfdLocation ifd, std::uint16_t tag) {
            auto e = find_ifd_entry(b, ifd, tag);
            EXPECT_TRUE(e) << tag;
            return e.value_or(0);
        };
        // Reads the 32-bit field at `at` in the block's byte order.
        auto u32_at = [&](const Bytes& b, std::size_t at) {
            return little ? std::uint32_t{b[at]} | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24)
                          : (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
        };
        const std::size_t exif_ptr = entry_in(good, IfdLocation::first(), kTagExifIfd);
        const std::size_t gps_ptr = entry_in(good, IfdLocation::first(), kTagGpsIfd);
        // The stored pointer values are passed as they are; find_ifd_entry returns positions from
        // the block start, 6 bytes past those offsets here.
        const std::size_t date = entry_in(good, IfdLocation::at(u32_at(good, exif_ptr + 8)), kTagDateTimeOriginal);
        const std::size_t lat = entry_in(good, IfdLocation::at(u32_at(good, gps_ptr + 8)), 2);

        struct Case {
            const char* name;
            std::size_t at;  // 32-bit field to overwrite
            std::uint32_t value;
            std::optional<std::string> date;
            std::uint16_t orientation;
            bool stripped;
        } cases[] = {
            {"IFD0 offset", 6 + 4, 0xFFFFFFFF, std::nullopt, 1, false},
            {"IFD0 offset wrapping onto the prefix", 6 + 4, 0xFFFFFFFA, std::nullopt, 1, false},
            {"Exif IFD offset", exif_ptr + 8, 0xFFFFFFF8, std::nullopt, 6, true},
            {"date value offset", date + 8, 0xFFFFFFFF, std::nullopt, 6, true},
            {"GPS IFD offset", gps_ptr + 8, 0xFFFFFFFF, "2021-07-04 09:15:00", 6, true},
            {"GPS value offset", lat + 8, 0xFFFFFFF0, "2021-07-04 09:15:00", 6, true},
            {"GPS count times 8 passes 32 bits", lat + 4, 0xFFFFFFFF, "2021-07-04 09:15:00", 6, true},
        };
        for (const auto& c : cases) {
            Bytes b = good;
            put32(b, c.at, little, c.value);
            EXPECT_EQ(read_date_taken(kNotAnImage, b), c.date) << c.name;
            EXPECT_EQ(read_orientation(kNotAnImage, b), c.orientation) << c.name;
            Bytes stripped = b;
            EXPECT_EQ(strip_gps_in_exif(stripped), c.stripped) << c.name;
            ASSERT_EQ(stripped.size(), b.size()) << c.name;
            // The GPS data lies after the pointer entry: nothing before it changes, and the date stays readable.
            EXPECT_TRUE(std::equal(b.begin(), b.begin() + static_cast<long>(gps_ptr), stripped.begin())) << c.name;
            EXPECT_EQ(read_date_taken(kNotAnImage, stripped), c.date) << c.name;
        }
    }
}

namespace {

// Marker positions of the segments before the scan.
std::vector<std::pair<std::uint8_t, std::string>> layout_of(const Bytes& f) {
    std::vector<std::pair<std::uint8_t, std::string>> out;
    std::size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xDA) {
        std::size_t len = (f[p + 2] << 8) | f[p + 3];
        out.emplace_back(f[p + 1], std::string(reinterpret_cast<const char*>(&f[p + 4]), std::min<std::size_t>(4, len - 2)));
        p += 2 + len;
    }
    return out;
}

}  // namespace

// The first case has no JFIF, so Exif APP1 follows SOI and then the quantisation table (0xDB);
// with JFIF the order is APP0, APP1, APP2. In the third case the file holds APP2 before the Exif
// APP1, and the output must have APP1 first.
TEST(StripGpsInJpeg, SameLengthAndPlacement) {
    Bytes block = gps_block(true);
    Bytes icc{'I', 'C', 'C', '_', 0, 1, 2, 3};
    struct Case {
        const char* name;
        bool jfif;
        bool exif_after_other;
        std::vector<std::uint8_t> want_markers;
    } cases[] = {
        {"camera layout SOI, Exif", false, false, {0xE1, 0xDB}},
        {"after JFIF", true, false, {0xE0, 0xE1, 0xE2}},
        {"Exif after another segment moves up", true, true, {0xE0, 0xE1, 0xE2}},
    };
    for (const auto& c : cases) {
        JpegSpec s;
        s.jfif = c.jfif;
        if (c.exif_after_other) {
            s.extra = {{JPEG_APP0 + 2, icc}, {JPEG_APP0 + 1, [&] {
                            Bytes a{'E', 'x', 'i', 'f', 0, 0};
                            a.insert(a.end(), block.begin(), block.end());
                            return a;
                        }()}};
        } else {
            s.exif = block;
            if (c.jfif) s.extra = {{JPEG_APP0 + 2, icc}};
        }
        Bytes file = make_jpeg(s);
        Bytes out = strip_gps_in_jpeg(file);
        // The same length and different bytes: the GPS data is blanked, not cut out.
        ASSERT_EQ(out.size(), file.size()) << c.name;
        EXPECT_NE(out, file) << c.name;
        auto segs = layout_of(out);
        for (std::size_t i = 0; i < c.want_markers.size(); ++i) {
            ASSERT_LT(i, segs.size());
            EXPECT_EQ(segs[i].first, c.want_markers[i]) << c.name << " segment " << i;
        }
        auto exif = extract_jpeg_exif(out);
        ASSERT_TRUE(exif);
        EXPECT_EQ(find_ifd_entry(*exif, IfdLocation::first(), kTagGpsIfd), std::nullopt);
        // Image data after the scan marker is untouched.
        auto tail = [](const Bytes& f) {
            static constexpr std::uint8_t kSos[] = {0xFF, 0xDA};
            return std::search(f.begin(), f.end(), std::begin(kSos), std::end(kSos)) - f.begin();
        };
        EXPECT_TRUE(std::equal(file.begin() + tail(file), file.end(), out.begin() + tail(out))) << c.name;
    }
}

TEST(StripGpsInJpeg, UnchangedInputs) {
    Bytes no_gps = jpeg_with(date_block(ascii(36867, "2021:07:04 09:15:00")));
    // No GPS, no EXIF, not a JPEG, and a JPEG cut to 30 bytes each come back unchanged.
    EXPECT_EQ(strip_gps_in_jpeg(no_gps), no_gps);
    EXPECT_EQ(strip_gps_in_jpeg(make_jpeg({})), make_jpeg({}));
    EXPECT_EQ(strip_gps_in_jpeg(kNotAnImage), kNotAnImage);
    Bytes cut = jpeg_with(gps_block(true));
    cut.resize(30);
    EXPECT_EQ(strip_gps_in_jpeg(cut), cut);
}

namespace {

// APP1 contents: the 29-byte XMP identifier, then a packet whose rdf:Description start tag is left
// open, so `body` supplies attributes or the closing '>' and child elements.
Bytes xmp_segment(const std::string& body) {
    std::string s = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                    "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
                    body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(StripXmpGpsInJpeg, BlanksOnlyTheGpsOfPacketsInPlace) {
    const std::string attr = " exif:GPSLatitude=\"52,31.2N\" exif:GPSLongitude=\"13,24.6E\">";
    const std::string elem = "><exif:GPSAltitude>120/1</exif:GPSAltitude>";
    const std::string plain = " dc:format=\"image/jpeg\">";
    struct Case {
        const char* name;
        std::string body;
        bool removed;
    } cases[] = {{"attributes", attr, true}, {"element", elem, true}, {"no GPS", plain, false}};
    for (const auto& c : cases) {
        JpegSpec s;
        s.exif = date_block(ascii(36867, "2021:07:04 09:15:00"));
        s.extra = {{JPEG_APP0 + 1, xmp_segment(c.body)}};
        Bytes file = make_jpeg(s);
        Bytes out = strip_xmp_gps_in_jpeg(file);
        // With no GPS in the packet the file must come back byte for byte.
        if (!c.removed) {
            EXPECT_EQ(out, file) << c.name;
            continue;
        }
        // Same length, and the Exif APP1 survives with its block intact.
        EXPECT_EQ(out.size(), file.size()) << c.name;
        EXPECT_EQ(extract_jpeg_exif(out), s.exif) << c.name;
        // An independent reader finds no location left, but still the rest of the file.
        std::string path = temp_path(std::string("xmp-") + c.name + ".jpg");
        write_file(path, out);
        // stderr is merged so that any warning naming GPS also fails the check; the date must
        // still be reported.
        std::string report = run("exiftool -s -G1 '-gps*' -xmp:all -DateTimeOriginal '" + path + "' 2>&1");
        EXPECT_EQ(report.find("GPS"), std::string::npos) << c.name << report;
        EXPECT_NE(report.find("2021:07:04 09:15:00"), std::string::npos) << report;
        std::remove(path.c_str());
    }
    EXPECT_EQ(strip_xmp_gps_in_jpeg(kNotAnImage), kNotAnImage);
}

TEST(StripGps, ExiftoolSeesNoLocationAfterBothSteps) {
    JpegSpec s;
    s.exif = gps_block(false);
    s.extra = {{JPEG_APP0 + 1, xmp_segment(" exif:GPSLatitude=\"52,31.2N\">")}};
    Bytes in = make_jpeg(s);
    std::string in_path = temp_path("gps-in.jpg"), out_path = temp_path("gps-out.jpg");
    write_file(in_path, in);
    // The input must show a location before the two steps for the later absence to mean anything.
    ASSERT_NE(run("exiftool -s '-gps*' '" + in_path + "'").find("GPSLatitude"), std::string::npos);
    // The EXIF strip runs first and the XMP strip on its output.
    Bytes out = strip_xmp_gps_in_jpeg(strip_gps_in_jpeg(in));
    write_file(out_path, out);
    std::string report = run("exiftool -s -a -G1 '-gps*' -xmp:all '" + out_path + "' 2>&1");
    EXPECT_EQ(report.find("GPS"), std::string::npos) << report;
    // jpeginfo -c decodes the whole file, checking that the image data still reads.
    EXPECT_NE(run("jpeginfo -c '" + out_path + "'").find("OK"), std::string::npos);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
}

TEST(DateColonsToDashes, EveryColon) {
    // Every colon is replaced, not just those of a date, and an empty string stays empty.
    EXPECT_EQ(date_colons_to_dashes("2021:07:04"), "2021-07-04");
    EXPECT_EQ(date_colons_to_dashes("a::b"), "a--b");
    EXPECT_EQ(date_colons_to_dashes(""), "");
}

TEST(JpegContainer, RoundTripAndRefusals) {
    JpegSpec s;
    s.exif = gps_block(true);
    // An empty APP1 segment sits among the extras; parse and write must still give back the same
    // bytes.
    s.extra = {{JPEG_APP0 + 2, Bytes{'I', 'C', 'C'}}, {JPEG_COM, Bytes{'h', 'i'}}, {JPEG_APP0 + 1, Bytes{}}};
    Bytes file = make_jpeg(s);
    auto layout = jpeg::parse(file);
    ASSERT_TRUE(layout);
    EXPECT_EQ(jpeg::write(*layout), file);

    // A standalone marker before the frame survives the rewrite.
    Bytes with_rst{0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0xFE, 0x00, 0x03, 'x', 0xFF, 0xD9};
    auto rst = jpeg::parse(with_rst);
    ASSERT_TRUE(rst);
    EXPECT_EQ(jpeg::write(*rst), with_rst);

    // Contents too large for one segment are refused and the layout stays as it was.
    Bytes too_big(jpeg::kMaxSegmentContents - 5, 0);
    EXPECT_FALSE(jpeg::replace_exif(*layout, too_big));
    EXPECT_EQ(jpeg::write(*layout), file);
    EXPECT_TRUE(jpeg::replace_exif(*layout, Bytes(jpeg::kMaxSegmentContents - 6, 0)));

    struct Case {
        const char* name;
        Bytes bytes;
    } refused[] = {
        {"empty", {}},
        {"no SOI", {0xFF, 0xD9}},
        {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E'}},
        {"length below 2", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01}},
        {"garbage between segments", {0xFF, 0xD8, 0x12, 0x34}},
        {"length cut", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}},
    };
    // Each case lacks SOI, runs past the end, has a length below the 2 bytes it counts, puts a
    // non-0xFF byte where a marker belongs, or stops inside a length.
    for (const auto& c : refused) EXPECT_FALSE(jpeg::parse(c.bytes)) << c.name;
}

/*
 * Tests HEIC and HEIF decoding as the engine sees it: decode_heic on a fixture file checks its
 * size and the colour of each half, and load_photo is checked for its container date, its empty
 * raw EXIF and an orientation applied only once. The error texts built from libheif codes, EXIF
 * extraction through libheif and the pixel-buffer size check are tested on their own. Fixtures
 * come from the folder given at build time. Colours are checked as rectangle means within a
 * tolerance, so small coding differences still pass.
 */
#include "quillory/engine/decode.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <libheif/heif.h>

#include "exif_fixtures.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/intake.hpp"
#include "../src/heic_internal.hpp"

using namespace quillory::engine;

namespace {

// Each fixture path is built on this folder, which the build supplies as a macro.
const std::string kData = QUILLORY_TEST_DATA;

// A missing file records a failure that names it and yields empty bytes, so the test goes on and
// fails at its own checks instead of dereferencing an empty result.
Bytes load(const std::string& name) {
    auto b = read_whole_file(kData + "/" + name);
    EXPECT_TRUE(b) << name;
    return b ? *b : Bytes{};
}

// Mean colour of a rectangle of packed RGB.
std::array<int, 3> mean(const Bytes& rgb, std::uint32_t w, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                        std::uint32_t y1) {
    // Precondition: the rectangle is non-empty (x0 < x1 and y0 < y1), because n counts the pixels
    // visited and is the divisor.
    long s[3] = {0, 0, 0}, n = 0;
    // Pixel (x, y) starts at byte (y·w + x)·3. For w = 32, x = 2, y = 2 that is (64 + 2)·3 = 198,
    // with red at 198, green at 199 and blue at 200. Widening y to size_t keeps y·w from wrapping
    // in 32 bits.
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x, ++n)
            for (int c = 0; c < 3; ++c) s[c] += rgb[(std::size_t{y} * w + x) * 3 + static_cast<std::size_t>(c)];
    // Integer division truncates each mean, so an average of 254.9 becomes 254.
    return {static_cast<int>(s[0] / n), static_cast<int>(s[1] / n), static_cast<int>(s[2] / n)};
}

// A channel may be off by at most 40: a difference of 40 still counts as near, 41 does not.
bool near(std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[static_cast<std::size_t>(c)] - want[static_cast<std::size_t>(c)]) > 40) return false;
    return true;
}

}  // namespace

// The fixture is 32 × 16, red on the left half and blue on the right. The rectangles cover columns
// 2–13 and 18–29 over rows 2–13, two pixels clear of the edges and of the seam at column 16.
TEST(DecodeHeic, PlainHeicFile) {
    Bytes file = load("decode_plain.heic");
    auto pic = decode_heic(file);
    ASSERT_TRUE(pic) << pic.error();
    EXPECT_EQ(pic->width, 32u);
    EXPECT_EQ(pic->height, 16u);
    // RGB is packed with no row padding: 32 × 16 × 3 = 1536 bytes. Asserting this first keeps
    // mean() from reading past the buffer.
    ASSERT_EQ(pic->rgb.size(), 32u * 16 * 3);
    EXPECT_TRUE(near(mean(pic->rgb, 32, 2, 2, 14, 14), {255, 0, 0}));
    EXPECT_TRUE(near(mean(pic->rgb, 32, 18, 2, 30, 14), {0, 0, 255}));
}

// For HEIC, load_photo is expected to take the date from the container, leave exif empty and mark
// the photo as not JPEG.
TEST(LoadPhoto, HeicDateFromTheContainerAndNoRawExif) {
    std::string path = kData + "/decode_plain.heic";
    auto photo = load_photo(path);
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->width, 32u);
    EXPECT_EQ(photo->height, 16u);
    EXPECT_EQ(photo->date_taken, "2023-01-02 03:04:05");
    EXPECT_EQ(photo->exif, std::nullopt);
    EXPECT_FALSE(photo->is_jpeg);
}

// The AVIF was made by avifenc from a 32 x 16 JPEG (left half red, right half blue) with EXIF
// Orientation 6: it holds an irot box and keeps Orientation 6 in its EXIF.
TEST(LoadPhoto, HeifOrientationIsNotAppliedTwice) {
    std::string path = kData + "/decode_orient6.avif";
    Bytes file = load("decode_orient6.avif");
    ASSERT_EQ(sniff_kind(file), MediaKind::Heic);
    // The EXIF still reports 6. Because orientation_applies is false for Heic, that value must not
    // rotate an image libheif already returns upright.
    EXPECT_EQ(read_orientation(file, std::nullopt), 6);  // read for the record
    EXPECT_EQ(read_date_taken(file, std::nullopt), "2022-05-06 07:08:09");
    EXPECT_FALSE(orientation_applies(MediaKind::Heic));
    EXPECT_TRUE(orientation_applies(MediaKind::Jpeg));

    auto photo = load_photo(path);
    ASSERT_TRUE(photo) << photo.error();
    // Upright as libheif returns it: the stored left half (red) is now on top.
    EXPECT_EQ(photo->width, 16u);
    EXPECT_EQ(photo->height, 32u);
    // Turned upright, the picture is 16 wide and 32 high, with red in rows 2–13 and blue in rows
    // 18–29. A second rotation would bring back 32 × 16 or put the colours elsewhere.
    EXPECT_TRUE(near(mean(photo->pixels, 16, 2, 2, 14, 14), {255, 0, 0}));
    EXPECT_TRUE(near(mean(photo->pixels, 16, 2, 18, 14, 30), {0, 0, 255}));

    // decode_native must reach the same upright 16 × 32 size as load_photo.
    auto native = decode_native(file, path);
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(native->image.width, 16u);
    EXPECT_EQ(native->image.height, 32u);
}

TEST(DecodeHeic, ErrorTextForms) {
    Bytes plain = load("decode_plain.heic");
    Bytes no_ftyp = plain;
    // Byte 4 is the first letter of the first box's type, right after its 4-byte size, so the file
    // no longer opens with an ftyp box.
    no_ftyp[4] = 'x';
    Bytes cut(plain.begin(), plain.begin() + 40);
    // A well-formed container whose primary item is damaged: reading passes, decoding fails.
    Bytes bad_data = plain;
    // Precondition: the fixture is longer than 200 bytes. XOR with 0x5A changes every byte of the
    // tail, where the item data lies.
    for (std::size_t i = bad_data.size() - 200; i < bad_data.size(); ++i) bad_data[i] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* form;
    } cases[] = {
        {"empty", {}, "^heic read: [A-Z][A-Za-z]*\\([A-Z][A-Za-z]*\\) .*"},
        {"no ftyp box", no_ftyp, "^heic read: InvalidInput\\(NoFtypBox\\) .*"},
        {"cut container", cut, "^heic read: [A-Z][A-Za-z]*\\([A-Z][A-Za-z]*\\) .*"},
    };
    // Every case must fail with the form "heic read: Code(Subcode) message". For the empty and cut
    // inputs any capitalised word pair is accepted, because which code libheif reports there is
    // not pinned.
    for (const auto& c : cases) {
        auto r = decode_heic(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(std::regex_match(r.error(), std::regex(c.form))) << c.name << ": " << r.error();
    }
    // Whether the damaged file fails at all depends on the changed bytes, so only the text of a
    // failure is checked, and it may come from reading or from decoding.
    auto damaged = decode_heic(bad_data);
    if (!damaged) {
        EXPECT_TRUE(std::regex_match(damaged.error(), std::regex("^heic (read|decode): [A-Z][A-Za-z]*\\([A-Z][A-Za-z]*\\) .*")))
            << damaged.error();
    }
    // load_photo passes the HEIC texts through without a path.
    std::string p = fixtures::temp_path("cut.heic");
    // load_photo works on a path, so the cut bytes go to a temporary file. rfind with position 0
    // tests only for a prefix.
    fixtures::write_file(p, cut);
    auto photo = load_photo(p);
    ASSERT_FALSE(photo);
    EXPECT_EQ(photo.error().rfind("heic read: ", 0), 0u) << photo.error();
    std::remove(p.c_str());
}

// heif_error_text names each code and subcode by its underscore-separated pieces, each with the
// first letter upper-case and the rest lower-case (No_hvcC_box becomes NoHvccBox). A space and the
// message follow, and an empty or null message leaves only that space.
TEST(DecodeHeic, ErrorNamesAreLibheifsWordsCapitalised) {
    // Mixed-case words of libheif's names (hvcC, av1C, NCLX) are capitalised like any other word.
    struct Case {
        heif_error_code code;
        heif_suberror_code sub;
        const char* message;
        const char* want;
    } cases[] = {
        {heif_error_Invalid_input, heif_suberror_No_ftyp_box, "no ftyp", "InvalidInput(NoFtypBox) no ftyp"},
        {heif_error_Invalid_input, heif_suberror_No_hvcC_box, "", "InvalidInput(NoHvccBox) "},
        {heif_error_Invalid_input, heif_suberror_No_av1C_box, "x", "InvalidInput(NoAv1cBox) x"},
        {heif_error_Invalid_input, heif_suberror_Unknown_NCLX_color_primaries, "x", "InvalidInput(UnknownNclxColorPrimaries) x"},
        {heif_error_Unsupported_filetype, heif_suberror_Unspecified, "x", "UnsupportedFiletype(Unspecified) x"},
        {heif_error_Decoder_plugin_error, heif_suberror_Nonexisting_item_referenced, "x",
         "DecoderPluginError(NonexistingItemReferenced) x"},
        {heif_error_Usage_error, heif_suberror_Null_pointer_argument, nullptr, "UsageError(NullPointerArgument) "},
    };
    for (const auto& c : cases) EXPECT_EQ(heif_error_text(heif_error{c.code, c.sub, c.message}), c.want);
}

// The block's first two bytes must be a TIFF byte-order mark, II or MM, so it starts at the TIFF
// header. Three arbitrary bytes give no block.
TEST(DecodeHeic, ExifItemThroughLibheif) {
    auto block = heif_exif_block(load("decode_plain.heic"));
    ASSERT_TRUE(block);
    ASSERT_GE(block->size(), 8u);
    EXPECT_TRUE((*block)[0] == (*block)[1] && ((*block)[0] == 'I' || (*block)[0] == 'M'));
    EXPECT_EQ(heif_exif_block(Bytes{1, 2, 3}), std::nullopt);
}

// A buffer fits when it holds at least w × h × 3 bytes: 4 × 3 needs 36, so 36 and 40 fit and 35
// does not, and a 0 × 5 picture needs nothing. The all-ones case must not wrap to a small product.
TEST(DecodeHeic, PixelBufferMustHoldTheStatedSize) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        bool fits;
    } cases[] = {
        {4, 3, 36, true},
        {4, 3, 40, true},
        {4, 3, 35, false},
        {0xFFFFFFFF, 0xFFFFFFFF, 36, false},  // the product overflows no 64-bit check
        {0, 5, 0, true},
    };
    for (const auto& c : cases) {
        HeicPicture p;
        p.width = c.w;
        p.height = c.h;
        p.rgb.resize(c.bytes);
        EXPECT_EQ(heic_buffer_fits(p), c.fits) << c.w << "x" << c.h << " in " << c.bytes;
    }
}

// The batch plan: its per-item rules, the budget arithmetic, and the plans it makes on small photos.
#include <cstdlib>
#include <span>

#include <gtest/gtest.h>

#include "backend/export.hpp"
#include "backend/plan.hpp"
#include "export_fixtures.hpp"
#include "quillory/engine/budget.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/fit.hpp"

using namespace quillory::backend;
namespace engine = quillory::engine;
using engine::OutputFormat;
using fixtures::Bytes;

namespace {

// Builds an export item named "photo <id>" with the given format name and an optional per-item
// byte cap; item(7, "jpg") has name "photo 7" and no cap.
ExportItem item(std::uint64_t id, std::string format, std::optional<std::uint64_t> max_bytes = std::nullopt) {
    return ExportItem{id, "photo " + std::to_string(id), std::move(format), max_bytes};
}

// Encodes through the engine at quality q and scale. A failed encode gives empty bytes rather than
// stopping the test, so the comparison that uses it fails instead.
Bytes encoded(const engine::DecodedPhoto& photo, OutputFormat f, std::uint8_t q, float scale = 1.0f) {
    auto e = engine::encode_image(photo, f, q, scale);
    return e ? e->bytes : Bytes{};
}

// Looks the id up in the plan's results and returns a static empty buffer when it is absent. A
// missing id then fails an equality check instead of throwing as at() would, and the static keeps
// the returned reference valid after the call.
const Bytes& result_bytes(const BatchPlan& plan, std::uint64_t id) {
    static const Bytes none;
    auto it = plan.results.find(id);
    return it == plan.results.end() ? none : it->second.bytes;
}

}  // namespace

// Each row gives the format name, the combined-PDF flag and the cap, then the expected encoder,
// lossless flag and effective limit. A lone PDF with cap 3000 keeps 3000 - 2560 = 440 bytes for
// its page. Caps of 2560 and 2000 both leave 1, so the limit never reaches zero. Inside a combined
// PDF even "png" becomes a lossy JPEG. An upper-case or unknown name such as "jpeg2000" falls back
// to JPEG with its cap unchanged.
TEST(PlanRules, FormatGroupAndLimitPerItem) {
    struct Case {
        std::string format;
        bool combined;
        std::optional<std::uint64_t> max_bytes;
        OutputFormat code;
        bool lossless;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"jpg", false, std::nullopt, OutputFormat::Jpeg, false, std::nullopt},
        {"jpeg", false, 0, OutputFormat::Jpeg, false, 0},
        {"JPG", false, 5000, OutputFormat::Jpeg, false, 5000},
        {"jpeg2000", false, std::nullopt, OutputFormat::Jpeg, false, std::nullopt},
        {"webp", false, 7000, OutputFormat::Webp, false, 7000},
        {"png", false, 9000, OutputFormat::Png, true, 9000},
        {"tif", false, std::nullopt, OutputFormat::Tiff, true, std::nullopt},
        {"bmp", false, std::nullopt, OutputFormat::Bmp, true, std::nullopt},
        {"gif", false, std::nullopt, OutputFormat::Gif, true, std::nullopt},
        {"png", true, 9000, OutputFormat::Jpeg, false, 9000},   // every page of a combined PDF is a JPEG
        {"pdf", false, 3000, OutputFormat::Jpeg, false, 440},   // room for the one-page wrapper
        {"pdf", false, 2560, OutputFormat::Jpeg, false, 1},
        {"pdf", false, 2000, OutputFormat::Jpeg, false, 1},
        {"pdf", true, 3000, OutputFormat::Jpeg, false, 3000},   // the combined allowance covers it
        {"PDF", false, 3000, OutputFormat::Jpeg, false, 3000},  // not a PDF: names are case-sensitive
    };
    for (const auto& c : cases) {
        ExportItem it = item(1, c.format, c.max_bytes);
        // Several rows share a format name, so the trace also carries the combined flag to tell
        // failures apart.
        SCOPED_TRACE(c.format + (c.combined ? " combined" : ""));
        EXPECT_EQ(item_format(it, c.combined), c.code);
        EXPECT_EQ(is_lossless_item(it, c.combined), c.lossless);
        EXPECT_EQ(item_limit(it, c.combined), c.limit);
    }
}

// Two separate PDF items reserve 5120 bytes, 2560 each. "PDF" in upper case reserves nothing, and
// an empty list reserves nothing even when combined. With combined set, the three-item list
// expects 3584.
TEST(PlanRules, PdfAllowance) {
    const std::vector<ExportItem> three{item(1, "jpg"), item(2, "png"), item(3, "pdf")};
    EXPECT_EQ(pdf_allowance(three, true), 3584u);
    EXPECT_EQ(pdf_allowance({item(1, "pdf"), item(2, "pdf"), item(3, "png")}, false), 5120u);
    EXPECT_EQ(pdf_allowance({item(1, "PDF"), item(2, "jpg")}, false), 0u);
    EXPECT_EQ(pdf_allowance({}, true), 0u);
}

// The expected numbers are consistent with a pro-rata split. The lossless part gets 10,000,000 ×
// 6/(6+6) = 5,000,000. An item of 4,000,000 then gets floor(4,000,000 × 5,000,000 / 6,000,000) =
// 3,333,333, and one of 2,000,000 gets 1,666,666.
TEST(PlanRules, ShareArithmetic) {
    // Two lossless outputs of 4,000,000 and 2,000,000 bytes and 6,000,000 lossy bytes under 10,000,000.
    const std::uint64_t share = lossless_share(6'000'000, 6'000'000, 10'000'000);
    EXPECT_EQ(share, 5'000'000u);
    EXPECT_EQ(share_target(4'000'000, share, 6'000'000, std::nullopt), 3'333'333u);
    EXPECT_EQ(share_target(2'000'000, share, 6'000'000, std::nullopt), 1'666'666u);
    EXPECT_EQ(share_target(2'000'000, share, 6'000'000, 1000), 1000u);       // a smaller cap wins
    EXPECT_EQ(share_target(2'000'000, share, 6'000'000, 9'000'000), 1'666'666u);
    // floor(1 × 1 / 1,000,000) would be 0; the target is held at one byte.
    EXPECT_EQ(share_target(1, 1, 1'000'000, std::nullopt), 1u);              // never below one byte

    // Products beyond 64 bits.
    const std::uint64_t half = std::uint64_t{1} << 63;
    // Here 2^63 × (2^64 - 1) needs more than 64 bits, yet the exact quotient (2^64 - 1)/2 floors
    // to 2^63 - 1. So the arithmetic must carry a wider intermediate product.
    EXPECT_EQ(lossless_share(half, half, UINT64_MAX), half - 1);
    // 2^62 × (2^63 - 1) / 2^63 = 2^62 - 0.5, floored to 2^62 - 1.
    EXPECT_EQ(share_target(half / 2, half - 1, half, std::nullopt), half / 2 - 1);
    // Both the product and the sum lossless + lossy pass 2^64 here. MAX × MAX / (2 × MAX) = MAX /
    // 2 is still expected exactly.
    EXPECT_EQ(lossless_share(UINT64_MAX, UINT64_MAX, UINT64_MAX), UINT64_MAX / 2);
}

// Each test gets its own temporary directory, so the JPEG files written for one test never collide
// with another's.
class PlanTest : public ::testing::Test {
protected:
    fixtures::TempDir dir;

    // A JPEG file on disk, decoded as the export decodes it.
    engine::DecodedPhoto jpeg_photo(const std::string& name, const fixtures::JpegOptions& opt = {},
                                    std::uint32_t w = 40, std::uint32_t h = 30) {
        // The file is generated at w × h, which is 40 × 30 unless given, then decoded from disk.
        // photo.source_path and file_size therefore refer to a real file.
        auto path = dir.path / name;
        fixtures::write_file(path, fixtures::make_jpeg(w, h, opt));
        auto photo = engine::load_photo(path);
        // A failed decode is recorded but the test carries on with an empty photo. The error text
        // is read only in the failing branch.
        EXPECT_TRUE(photo) << (photo ? "" : photo.error());
        return photo ? std::move(*photo) : engine::DecodedPhoto{};
    }
};

// With no budget and no combined PDF, every JPEG-family name, unknown names included, copies the
// source file byte for byte. Other formats are encoded at quality 95, lossy, or 0, lossless. Every
// case reports "conversion-only" at quality 95 and scale 1.
TEST_F(PlanTest, WithoutBudgetJpegFilesAreCopiedAndEverythingElseEncoded) {
    auto photo = jpeg_photo("a.jpg");
    const Bytes source = fixtures::read_file(photo.source_path);
    const Bytes q95 = encoded(photo, OutputFormat::Jpeg, 95);
    struct Case {
        std::string format;
        bool combined;
        Bytes expected;
    } cases[] = {
        {"jpg", false, source},
        {"jpeg", false, source},
        {"JPG", false, source},       // unknown names export as JPEG, so they copy too
        {"jpeg2000", false, source},
        {"webp", false, encoded(photo, OutputFormat::Webp, 95)},
        {"png", false, encoded(photo, OutputFormat::Png, 0)},
        {"gif", false, encoded(photo, OutputFormat::Gif, 0)},
        {"pdf", false, q95},          // PDF pages are encoded from the decoded photo
        {"jpg", true, q95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + (c.combined ? " combined" : ""));
        // Arguments after the photos are the budget, the combined flag and the location-stripping
        // flag.
        auto plan = plan_batch_encode({item(7, c.format)}, {photo}, std::nullopt, c.combined, false);
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->stage, "conversion-only");
        EXPECT_EQ(plan->quality, 95);
        EXPECT_EQ(plan->scale, 1.0f);
        ASSERT_EQ(plan->results.size(), 1u);
        EXPECT_EQ(result_bytes(*plan, 7), c.expected);
        // Reported dimensions are those of the decoded photo even when the bytes are a straight
        // copy.
        EXPECT_EQ(plan->results.at(7).width, 40u);
        EXPECT_EQ(plan->results.at(7).height, 30u);
    }

    // A source that is not a JPEG is encoded for a JPG file, never copied.
    fixtures::write_file(dir.path / "b.png", encoded(fixtures::memory_photo(40, 30), OutputFormat::Png, 0));
    auto png = engine::load_photo(dir.path / "b.png");
    ASSERT_TRUE(png) << png.error();
    auto plan = plan_batch_encode({item(8, "jpg")}, {*png}, std::nullopt, false, false);
    ASSERT_TRUE(plan) << plan.error();
    // The source here is a PNG, so the JPG item is encoded at quality 95 from pixels rather than
    // copied.
    EXPECT_EQ(result_bytes(*plan, 8), encoded(*png, OutputFormat::Jpeg, 95));
}

// Any cap turns a copy into a size fit, even one 1000 bytes above the file's own size. The PDF row
// is fitted to 440, which is 3000 less the 2560-byte page wrapper.
TEST_F(PlanTest, WithoutBudgetCapsAreFittedNotCopied) {
    auto photo = jpeg_photo("a.jpg");
    const std::uint64_t file_size = photo.file_size;
    struct Case {
        ExportItem it;
        Bytes expected;
    } cases[] = {
        {item(1, "jpg", file_size + 1000), engine::fit_lossy_to_size(photo, OutputFormat::Jpeg, file_size + 1000, 95)->bytes},
        {item(1, "pdf", 3000), engine::fit_lossy_to_size(photo, OutputFormat::Jpeg, 440, 95)->bytes},
        {item(1, "webp", 300), engine::fit_lossy_to_size(photo, OutputFormat::Webp, 300, 95)->bytes},
        {item(1, "png", 500), engine::fit_lossless_to_size(photo, OutputFormat::Png, 500)->bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.it.format);
        auto plan = plan_batch_encode({c.it}, {photo}, std::nullopt, false, false);
        ASSERT_TRUE(plan) << plan.error();
        // A cap that could hold the original still yields re-encoded bytes, not the file.
        EXPECT_NE(result_bytes(*plan, 1), fixtures::read_file(photo.source_path));
        EXPECT_EQ(result_bytes(*plan, 1), c.expected);
    }
}

// Orientation 6 means the stored 40 × 30 picture is shown 30 × 40. A copied JPEG keeps its stored
// bytes and tag but reports upright dimensions. A PDF page is re-encoded from the upright pixels.
TEST_F(PlanTest, WithoutBudgetTurnedJpegKeepsItsBytesAndPagesAreUpright) {
    // Stored 40 x 30, orientation 6: upright it is 30 x 40.
    auto photo = jpeg_photo("turned.jpg", fixtures::jpeg_options().turned(6));
    ASSERT_EQ(photo.width, 30u);
    auto plan = plan_batch_encode({item(1, "jpg"), item(2, "pdf")}, {photo, photo}, std::nullopt, false, false);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(result_bytes(*plan, 1), fixtures::read_file(photo.source_path));
    EXPECT_EQ(plan->results.at(1).width, 30u);
    EXPECT_EQ(plan->results.at(1).height, 40u);

    // The page bytes are written out and decoded again, so its real dimensions can be checked
    // independently of what the plan reports.
    fixtures::write_file(dir.path / "page.jpg", result_bytes(*plan, 2));
    auto page = engine::load_photo(dir.path / "page.jpg");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 30u);
    EXPECT_EQ(page->height, 40u);
    EXPECT_EQ(plan->results.at(2).width, 30u);
    EXPECT_EQ(plan->results.at(2).height, 40u);
    // The red channel runs left to right in the stored picture, so upright it runs top to bottom.
    ASSERT_EQ(page->pixels.size(), photo.pixels.size());
    double diff = 0;
    // Every third byte from index 0 is compared and the sum divided by the pixel count. An average
    // drift under 8 allows for JPEG re-encoding loss but fails if the page were stored sideways.
    for (std::size_t i = 0; i < photo.pixels.size(); i += 3) diff += std::abs(page->pixels[i] - photo.pixels[i]);
    EXPECT_LT(diff / (photo.pixels.size() / 3), 8.0);
}

// The last argument asks for location removal. Without it the copy is the source unchanged. With
// it the result equals stripping EXIF GPS and then XMP GPS, and the first IFD loses its GPS
// pointer tag.
TEST_F(PlanTest, WithoutBudgetCopyRemovesLocationWhenAsked) {
    auto photo = jpeg_photo("gps.jpg", fixtures::jpeg_options().with_gps().with_xmp_gps());
    const Bytes source = fixtures::read_file(photo.source_path);
    auto kept = plan_batch_encode({item(1, "jpg")}, {photo}, std::nullopt, false, false);
    auto stripped = plan_batch_encode({item(1, "jpg")}, {photo}, std::nullopt, false, true);
    ASSERT_TRUE(kept && stripped);
    EXPECT_EQ(result_bytes(*kept, 1), source);
    const Bytes& out = result_bytes(*stripped, 1);
    EXPECT_EQ(out, engine::strip_xmp_gps_in_jpeg(engine::strip_gps_in_jpeg(source)));
    EXPECT_NE(out, source);
    // Equal length shows the location data is overwritten where it lies rather than cut out.
    EXPECT_EQ(out.size(), source.size());  // the XMP packet's location and the EXIF GPS blanked in place
    auto exif = engine::extract_jpeg_exif(out);
    ASSERT_TRUE(exif);
    EXPECT_FALSE(engine::find_ifd_entry(*exif, engine::IfdLocation::first(), engine::kTagGpsIfd));
}

// Both JPEG sources are deleted after decoding, so copying them has to reread a missing file. The
// in-memory PNG item needs no file, and one unreadable copy fails the whole plan with the system's
// error text.
TEST_F(PlanTest, WithoutBudgetAnUnreadableCopyFailsThePlan) {
    auto first = jpeg_photo("first.jpg", fixtures::jpeg_options().seeded(1));
    auto second = jpeg_photo("second.jpg", fixtures::jpeg_options().seeded(2));
    auto fine = fixtures::memory_photo(20, 20);
    std::filesystem::remove(first.source_path);
    std::filesystem::remove(second.source_path);
    auto plan = plan_batch_encode({item(1, "png"), item(2, "jpg"), item(3, "jpg")}, {fine, first, second},
                                  std::nullopt, false, false);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), "No such file or directory");
}

// Under an ample budget, lossless-only items are encoded exactly as without one. Quality reads 0,
// since no lossy quality was chosen.
TEST(PlanBudget, AllLosslessReportsConversionOnly) {
    auto a = fixtures::memory_photo(24, 16, 1), b = fixtures::memory_photo(16, 24, 2);
    auto plan = plan_batch_encode({item(1, "png"), item(2, "bmp")}, {a, b}, 100'000'000, false, false);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->stage, "conversion-only");
    EXPECT_EQ(plan->quality, 0);
    EXPECT_EQ(plan->scale, 1.0f);
    EXPECT_EQ(result_bytes(*plan, 1), encoded(a, OutputFormat::Png, 0));
    EXPECT_EQ(result_bytes(*plan, 2), encoded(b, OutputFormat::Bmp, 0));

    // An empty request under any budget still succeeds, with no results.
    auto empty = plan_batch_encode({}, {}, 1000, true, false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->results.empty());
    EXPECT_EQ(empty->stage, "conversion-only");
    EXPECT_EQ(empty->quality, 0);
}

TEST(PlanBudget, QualityOnlyUpToTheRestThenTheBatchFit) {
    auto a = fixtures::memory_photo(48, 32, 1), b = fixtures::memory_photo(32, 48, 2);
    const std::vector<ExportItem> items{item(1, "jpg"), item(2, "webp")};
    // q is the sum of both outputs at quality 95, the smallest budget that needs no fitting.
    const std::uint64_t q = encoded(a, OutputFormat::Jpeg, 95).size() + encoded(b, OutputFormat::Webp, 95).size();

    // Q equal to the rest fits at 95; with a one-page PDF item the rest is 2560 bytes smaller.
    auto exact = plan_batch_encode(items, {a, b}, q, false, false);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->stage, "quality-only");
    EXPECT_EQ(exact->quality, 95);
    EXPECT_EQ(result_bytes(*exact, 1), encoded(a, OutputFormat::Jpeg, 95));
    EXPECT_EQ(result_bytes(*exact, 2), encoded(b, OutputFormat::Webp, 95));

    // Two copies of photo a at quality 95. The PDF item adds its 2560-byte allowance, so one byte
    // less than q_pdf + 2560 must lower quality or scale.
    const std::uint64_t q_pdf = encoded(a, OutputFormat::Jpeg, 95).size() * 2;
    auto with_page = plan_batch_encode({item(1, "jpg"), item(2, "pdf")}, {a, a}, q_pdf + 2560, false, false);
    auto page_short = plan_batch_encode({item(1, "jpg"), item(2, "pdf")}, {a, a}, q_pdf + 2559, false, false);
    ASSERT_TRUE(with_page && page_short);
    EXPECT_EQ(with_page->stage, "quality-only");
    EXPECT_EQ(with_page->quality, 95);
    EXPECT_TRUE(page_short->quality < 95 || page_short->scale < 1.0f);

    // One byte less: the whole-batch fit decides, and its outputs are taken as they are.
    auto tight = plan_batch_encode(items, {a, b}, q - 1, false, false);
    ASSERT_TRUE(tight) << tight.error();
    auto fit = engine::fit_batch_to_budget({&a, &b}, {OutputFormat::Jpeg, OutputFormat::Webp}, q - 1);
    ASSERT_TRUE(fit);
    EXPECT_EQ(tight->stage, fit->stage);
    EXPECT_EQ(tight->quality, fit->quality);
    EXPECT_EQ(tight->scale, fit->scale);
    EXPECT_TRUE(tight->quality < 95 || tight->scale < 1.0f);
    EXPECT_EQ(result_bytes(*tight, 1), fit->outputs[0].bytes);
    EXPECT_EQ(result_bytes(*tight, 2), fit->outputs[1].bytes);
}

// Caps are applied to the output the batch decision produced. A cap equal to that output's length
// leaves it alone, while a cap one byte smaller refits from quality 95 without changing the
// reported stage.
TEST(PlanBudget, CapsApplyAfterTheBatchDecision) {
    auto a = fixtures::memory_photo(48, 32, 1);
    const Bytes q95 = encoded(a, OutputFormat::Jpeg, 95);
    const std::uint64_t len = q95.size();

    // A cap equal to the quality-95 length keeps that output; one byte less fits again from 95.
    auto equal = plan_batch_encode({item(1, "jpg", len)}, {a}, 100'000'000, false, false);
    auto below = plan_batch_encode({item(1, "jpg", len - 1)}, {a}, 100'000'000, false, false);
    ASSERT_TRUE(equal && below);
    EXPECT_EQ(result_bytes(*equal, 1), q95);
    EXPECT_EQ(result_bytes(*below, 1), engine::fit_lossy_to_size(a, OutputFormat::Jpeg, len - 1, 95)->bytes);
    EXPECT_EQ(below->stage, "quality-only");

    // Under the batch fit, a cap below the fit's output is met from the fit's quality.
    auto b = fixtures::memory_photo(48, 32, 2);
    // 200 bytes below the two quality-95 outputs, so the batch fit runs. The cap sits one byte
    // under its first output to force a refit from the fit's quality.
    const std::uint64_t budget = len + encoded(b, OutputFormat::Jpeg, 95).size() - 200;
    auto fit = engine::fit_batch_to_budget({&a, &b}, {OutputFormat::Jpeg, OutputFormat::Jpeg}, budget);
    ASSERT_TRUE(fit);
    const std::uint64_t cap = fit->outputs[0].out_size - 1;
    auto capped = plan_batch_encode({item(1, "jpg", cap), item(2, "jpg")}, {a, b}, budget, false, false);
    ASSERT_TRUE(capped) << capped.error();
    EXPECT_EQ(result_bytes(*capped, 1), engine::fit_lossy_to_size(a, OutputFormat::Jpeg, cap, fit->quality)->bytes);
    // The uncapped second item keeps the batch fit's bytes untouched.
    EXPECT_EQ(result_bytes(*capped, 2), fit->outputs[1].bytes);
}

TEST(PlanBudget, LosslessOutputsShareTheBudgetByTheirSize) {
    auto big = fixtures::memory_photo(64, 48, 1), small = fixtures::memory_photo(32, 24, 2),
         lossy = fixtures::memory_photo(48, 32, 3);
    const std::uint64_t l1 = encoded(big, OutputFormat::Png, 0).size(), l2 = encoded(small, OutputFormat::Tiff, 0).size();
    const std::uint64_t q = encoded(lossy, OutputFormat::Jpeg, 95).size();
    // Half of all quality-95 and lossless sizes, plus 2 × 2560 for the two one-page PDFs, so the
    // lossless outputs must shrink.
    const std::uint64_t budget = (l1 + l2 + 2 * q) / 2 + 5120;  // two one-page PDF items set 5120 bytes aside
    // "tiff" here is encoded as TIFF, matching the expected fit below.
    const std::vector<ExportItem> items{item(1, "png"), item(2, "tiff"), item(3, "pdf"), item(4, "pdf")};

    auto plan = plan_batch_encode(items, {big, small, lossy, lossy}, budget, false, false);
    ASSERT_TRUE(plan) << plan.error();
    // The PDF allowance is taken off before the lossless share is worked out from what remains.
    const std::uint64_t available = budget - 5120;
    const std::uint64_t share = lossless_share(l1 + l2, 2 * q, available);
    const std::uint64_t t1 = share_target(l1, share, l1 + l2, std::nullopt);
    const std::uint64_t t2 = share_target(l2, share, l1 + l2, std::nullopt);
    EXPECT_EQ(result_bytes(*plan, 1), engine::fit_lossless_to_size(big, OutputFormat::Png, t1)->bytes);
    EXPECT_EQ(result_bytes(*plan, 2), engine::fit_lossless_to_size(small, OutputFormat::Tiff, t2)->bytes);
    EXPECT_LE(result_bytes(*plan, 1).size(), t1);
}

// A budget of 100 is below the 2560-byte PDF allowance, so the available amount is held at one
// byte rather than wrapping below zero.
TEST(PlanBudget, ABudgetBelowTheAllowanceLeavesOneByte) {
    auto a = fixtures::memory_photo(50, 40, 1), b = fixtures::memory_photo(40, 50, 2);
    auto plan = plan_batch_encode({item(1, "png"), item(2, "pdf")}, {a, b}, 100, false, false);
    ASSERT_TRUE(plan) << plan.error();
    // The lossless output is re-targeted to 1 byte and so falls to the smallest scale.
    EXPECT_EQ(plan->results.at(1).width, 2u);
    EXPECT_EQ(plan->results.at(1).height, 2u);
    EXPECT_EQ(plan->stage, "quality+downscale");
    EXPECT_EQ(plan->quality, 60);
    // Quality 60 and scale 0.35 are the expected end of the lossy fit when no budget can be met.
    EXPECT_FLOAT_EQ(plan->scale, 0.35f);
    // 40 × 0.35 = 14.
    EXPECT_EQ(plan->results.at(2).width, 14u);  // 40 * 0.35
}

// Two items share id 5, so the result map holds one entry. The JPEG output replaces the PNG
// because the lossy group is entered after the lossless one.
TEST(PlanBudget, ASharedIdKeepsTheOutputEnteredLast) {
    auto a = fixtures::memory_photo(24, 16, 1), b = fixtures::memory_photo(24, 16, 2);
    auto plan = plan_batch_encode({item(5, "jpg"), item(5, "png")}, {a, b}, 100'000'000, false, false);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->results.size(), 1u);
    EXPECT_EQ(result_bytes(*plan, 5), encoded(a, OutputFormat::Jpeg, 95));  // lossy group is entered last
}

// Without a budget or cap nothing may shrink a photo, so an output its format cannot hold fails the plan
// with the text of the earliest such item in the request, whichever group it falls in.
TEST(PlanErrors, WithoutBudgetOrCapTheEarliestItemBeyondItsFormatsRangeIsReported) {
    // Widths of 16384 and 65536 are each just past the range the error texts name for WebP and
    // GIF.
    auto too_wide_for_webp = fixtures::memory_photo(16384, 1, 1), too_wide_for_gif = fixtures::memory_photo(65536, 1, 2);
    const std::string webp_text = "WebP output of 16384 x 1 pixels is beyond what the format can hold";
    const std::string gif_text = "GIF output of 65536 x 1 pixels is beyond what the format can hold";
    for (bool webp_first : {true, false}) {
        SCOPED_TRACE(webp_first ? "webp first" : "gif first");
        std::vector<ExportItem> items{item(1, "webp"), item(2, "gif")};
        std::vector<engine::DecodedPhoto> photos{too_wide_for_webp, too_wide_for_gif};
        // Items and photos are swapped together so each item keeps its own photo. Only the request
        // order changes, and with it the reported error.
        if (!webp_first) {
            std::swap(items[0], items[1]);
            std::swap(photos[0], photos[1]);
        }
        auto plan = plan_batch_encode(items, photos, std::nullopt, false, false);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), webp_first ? webp_text : gif_text);
    }
}

// A cap or a budget lets the plan scale a photo down, so an output beyond its format's range is brought
// into it, by the scale it needs.
TEST(PlanErrors, ACapOrBudgetBringsAnOutputIntoItsFormatsRange) {
    struct Case {
        const char* name;
        std::string format;
        std::uint32_t width;
        std::optional<std::uint64_t> max_bytes;
        std::optional<std::uint64_t> budget;
        bool combined;
        // Upper bound on the result's width, from the format's range; for BMP it is the photo's
        // own width.
        std::uint32_t max_side;
        const char* stage;
        const char* error = nullptr;
    };
    const Case cases[] = {
        {"WebP panorama, no budget, a cap", "webp", 20000, 10'000'000, std::nullopt, false, 16383, "conversion-only"},
        {"GIF, no budget, a cap", "gif", 70000, 10'000'000, std::nullopt, false, 65535, "conversion-only"},
        {"JPEG page, no budget, a cap", "pdf", 70000, 10'000'000, std::nullopt, false, 65500, "conversion-only"},
        // Under a budget the wide photo alone is scaled: the JPEG beside it keeps quality 95.
        {"WebP panorama under a budget", "webp", 20000, std::nullopt, 100'000'000, false, 16383, "quality-only"},
        {"WebP panorama under a budget, a cap too", "webp", 20000, 5000, 100'000'000, false, 16383, "quality-only"},
        {"JPEG in a combined PDF under a budget", "jpg", 70000, std::nullopt, 100'000'000, true, 65500, "quality-only"},
        // The stage is the lossy group's: the JPEG beside it fits at quality 95.
        {"GIF under a budget", "gif", 70000, std::nullopt, 100'000'000, false, 65535, "quality-only"},
        {"BMP within its range is left alone", "bmp", 70000, std::nullopt, 100'000'000, false, 70000, "quality-only"},
        {"WebP so wide that 0.35 is still beyond", "webp", 60000, std::nullopt, 100'000'000, false, 16383, "quality-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no error expected the wide photo is two pixels tall.
        auto wide = fixtures::memory_photo(c.width, c.error ? 1 : 2, 1);
        auto small = fixtures::memory_photo(40, 30, 2);
        // The wide item under test sits beside a small 40 × 30 JPEG, whose fit decides the lossy
        // stage under a budget.
        auto plan = plan_batch_encode({item(1, c.format, c.max_bytes), item(2, "jpg")}, {wide, small}, c.budget,
                                      c.combined, false);
        if (c.error) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), c.error);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->stage, c.stage);
        ASSERT_EQ(plan->results.count(1), 1u);
        // Every case must end within the format's side limit, e.g. 20000 brought to at most 16383
        // for WebP.
        EXPECT_LE(plan->results.at(1).width, c.max_side);
        if (c.max_bytes) {
            EXPECT_LE(plan->results.at(1).bytes.size(), *c.max_bytes);
        } else {
            // More than half the limit means the photo was not pushed to the batch's smallest
            // scale. For the 60000-wide WebP, 0.35 would still give 21000, so a smaller scale is
            // found that lands between 8191 and 16383.
            EXPECT_GT(plan->results.at(1).width, c.max_side / 2);  // scaled no more than the range needs
        }
    }
}

// One panorama beyond WebP's range among five photos, all WebP, under 200 MB: the five are written at
// quality 95 and full size, byte for byte as without it, and the panorama at the largest size WebP holds.
// Under a budget the five do not meet at 60, they get the scale the whole-batch fit finds, above the
// panorama's own.
TEST(PlanBudget, APanoramaBeyondItsRangeLeavesTheOthersAtTheBudgetsSetting) {
    std::vector<engine::DecodedPhoto> photos;
    std::vector<ExportItem> items;
    for (std::uint32_t k = 0; k < 5; ++k) {
        // Five 64 × 48 WebP photos with distinct seeds, then one 20000 × 2 panorama beyond WebP's
        // width.
        photos.push_back(fixtures::memory_photo(64, 48, k + 1));
        items.push_back(item(k + 1, "webp"));
    }
    photos.push_back(fixtures::memory_photo(20000, 2, 9));
    items.push_back(item(6, "webp"));

    auto ample = plan_batch_encode(items, photos, 200'000'000, false, false);
    ASSERT_TRUE(ample) << ample.error();
    EXPECT_EQ(ample->stage, "quality-only");
    EXPECT_EQ(ample->quality, 95);
    EXPECT_EQ(ample->scale, 1.0f);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(result_bytes(*ample, k + 1), encoded(photos[k], OutputFormat::Webp, 95)) << k;
    EXPECT_EQ(ample->results.at(6).width, 16383u);
    // The panorama's bytes must equal a quality-95 encode at the largest scale that brings 20000
    // within range.
    const float panorama_scale = *engine::largest_scale_within_range(OutputFormat::Webp, 20000, 2);
    EXPECT_EQ(result_bytes(*ample, 6), encoded(photos[5], OutputFormat::Webp, 95, panorama_scale));

    std::uint64_t at_60 = 0;
    // Total size of all six at quality 60, with the panorama at its range scale. A budget one byte
    // below it forces downscaling of the batch.
    for (std::size_t k = 0; k < 6; ++k) at_60 += encoded(photos[k], OutputFormat::Webp, 60, k == 5 ? panorama_scale : 1.0f).size();
    auto tight = plan_batch_encode(items, photos, at_60 - 1, false, false);
    ASSERT_TRUE(tight) << tight.error();
    EXPECT_EQ(tight->stage, "quality+downscale");
    // The batch scale is chosen on its own, so it stays above the panorama's range scale.
    EXPECT_GT(tight->scale, panorama_scale);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ(result_bytes(*tight, k + 1), encoded(photos[k], OutputFormat::Webp, 60, tight->scale)) << k;
    EXPECT_EQ(tight->results.at(6).width, 16383u);
}

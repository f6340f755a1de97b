// The pixel count of a photo file from its header alone, used to estimate a decode's memory beforehand.
#include "../src/pixel_count_hint.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "temp_dir.hpp"

namespace qe = quillory::engine;
namespace fs = std::filesystem;

TEST(PixelCountHint, EveryPhotoKindFromItsHeader) {
    fixtures::TempDir dir;
    qe::DecodedPhoto photo;
    photo.width = 37;
    photo.height = 11;
    photo.pixels.assign(std::size_t{37} * 11 * 3, 120);
    // Each format is encoded from the same 37 x 11 photo, so every header must give 407 pixels.
    const qe::OutputFormat formats[] = {qe::OutputFormat::Jpeg, qe::OutputFormat::Png, qe::OutputFormat::Webp,
                                        qe::OutputFormat::Bmp, qe::OutputFormat::Tiff};
    for (qe::OutputFormat f : formats) {
        SCOPED_TRACE(static_cast<int>(f));
        auto out = qe::encode_image(photo, f, 80, 1.0f);
        ASSERT_TRUE(out) << out.error();
        const fs::path path = dir.path / std::to_string(static_cast<int>(f));
        fixtures::write_file(path, out->bytes);
        EXPECT_EQ(qe::stored_pixel_count(path), std::optional<std::uint64_t>(37 * 11));
        // A file cut short after its first bytes tells nothing, and is no error.
        fixtures::write_file(path, std::span(out->bytes).first(6));
        EXPECT_EQ(qe::stored_pixel_count(path), std::nullopt);
    }
    // HEIC and AVIF are not among the encoded formats, so stored files are checked against what
    // the decoder makes of them.
    for (const char* name : {"decode_plain.heic", "decode_orient6.avif"}) {
        SCOPED_TRACE(name);
        const fs::path path = fs::path(QUILLORY_TEST_DATA) / name;
        auto decoded = qe::load_photo(path);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(qe::stored_pixel_count(path), std::uint64_t{decoded->width} * decoded->height);
    }
    EXPECT_EQ(qe::stored_pixel_count(dir.path / "missing"), std::nullopt);
    // The array keeps its trailing NUL, and the text matches no photo header.
    const std::uint8_t text[] = "plain text, not a photo at all";
    fixtures::write_file(dir.path / "text", text);
    EXPECT_EQ(qe::stored_pixel_count(dir.path / "text"), std::nullopt);
}

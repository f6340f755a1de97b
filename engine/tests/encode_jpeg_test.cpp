/*
 * Tests the JPEG encoder by walking the marker segments it writes and checking their order and
 * payloads, the quality-scaled quantisation tables, and round trips through djpeg, jpeginfo and
 * exiftool. header_segments is the shared parser: it reads length-prefixed segments from just
 * after the start marker up to the scan header. markers reduces that list to marker codes. The
 * tables below let the quantisation test recompute every expected entry independently of the
 * encoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "encode_test_support.hpp"
#include "quillory/engine/encode.hpp"

namespace quillory::engine {
namespace {

using namespace test;

// One header segment: the second marker byte and the bytes that follow the two-byte length.
struct Segment {
    std::uint8_t marker;
    Bytes payload;  // without the length field
};

// Header segments up to and including SOS.
std::vector<Segment> header_segments(const Bytes& jpeg) {
    std::vector<Segment> out;
    // Starts past the two-byte start-of-image marker. The loop stops once fewer than four bytes
    // remain or the next byte is not 0xFF.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        // The big-endian length counts its own two bytes but not the marker. So the payload runs
        // from pos + 4 to pos + 2 + len, and the next segment starts 2 + len further on.
        const std::size_t len = be16(jpeg, pos + 2);
        out.push_back({marker, Bytes(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + len)});
        // Entropy-coded data follows the scan header with no length field, so parsing must stop
        // here. The scan header itself is still returned.
        if (marker == 0xDA) break;
        pos += 2 + len;
    }
    return out;
}

std::vector<std::uint8_t> markers(const Bytes& jpeg) {
    std::vector<std::uint8_t> m;
    for (const auto& s : header_segments(jpeg)) m.push_back(s.marker);
    return m;
}

// Annex K tables in zig-zag order, as DQT carries them.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Entry i of a DQT payload is checked against kLuma[kZigzag[i]]. kZigzag therefore maps the
// position in the segment to this table's row-major index.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Chroma counterpart of kLuma, read through the same kZigzag mapping for the second DQT table.
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

TEST(EncodeJpeg, StreamLayoutWithAndWithoutExif) {
    DecodedPhoto photo = make_photo(40, 24);
    const auto plain = encode_jpeg(photo, 80, 1.0f);
    ASSERT_TRUE(plain.has_value());
    photo.exif = make_exif_block();
    const auto tagged = encode_jpeg(photo, 80, 1.0f);
    ASSERT_TRUE(tagged.has_value());

    // Expected order is APP0, SOF, two DQT, four DHT and then SOS. With EXIF, an APP1 segment sits
    // right after APP0.
    const std::vector<std::uint8_t> base = {0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    std::vector<std::uint8_t> with_app1 = base;
    with_app1.insert(with_app1.begin() + 1, 0xE1);
    EXPECT_EQ(markers(plain->bytes), base);
    EXPECT_EQ(markers(tagged->bytes), with_app1);

    for (const Bytes* jpeg : {&plain->bytes, &tagged->bytes}) {
        ASSERT_GE(jpeg->size(), 4u);
        EXPECT_EQ(be16(*jpeg, 0), 0xFFD8u);
        EXPECT_EQ(be16(*jpeg, jpeg->size() - 2), 0xFFD9u);
        const auto segs = header_segments(*jpeg);
        EXPECT_EQ(segs[0].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
        const Bytes& sof = std::find_if(segs.begin(), segs.end(), [](auto& s) { return s.marker == 0xC0; })->payload;
        // SOF payload: 8-bit precision, then height 24 before width 40, then three components.
        // Each component uses 1x1 sampling (0x11, so no chroma subsampling); component 1 takes
        // quantisation table 0 and components 2 and 3 take table 1.
        EXPECT_EQ(sof, (Bytes{8, 0, 24, 0, 40, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
        std::vector<std::uint8_t> dht_ids, dqt_ids;
        for (const auto& s : segs) {
            if (s.marker == 0xC4) dht_ids.push_back(s.payload[0]);
            if (s.marker == 0xDB) dqt_ids.push_back(s.payload[0]);
        }
        // Each DHT id packs the class in the high nibble (0 DC, 1 AC) and the table number in the
        // low nibble. The expected order is therefore DC0, AC0, DC1, AC1.
        EXPECT_EQ(dht_ids, (std::vector<std::uint8_t>{0x00, 0x10, 0x01, 0x11}));
        EXPECT_EQ(dqt_ids, (std::vector<std::uint8_t>{0x00, 0x01}));  // 8-bit entries, tables 0 and 1
        // Typical DC luminance code lengths of Annex K.3.
        const Bytes& dc = std::find_if(segs.begin(), segs.end(), [](auto& s) { return s.marker == 0xC4; })->payload;
        // Byte 0 is the table id, and bytes 1 to 16 count the codes of each length from 1 to 16
        // bits.
        EXPECT_EQ(Bytes(dc.begin() + 1, dc.begin() + 17), (Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    }
    const auto segs = header_segments(tagged->bytes);
    Bytes expected_app1 = {'E', 'x', 'i', 'f', 0, 0};
    expected_app1.insert(expected_app1.end(), photo.exif->begin(), photo.exif->end());
    // The APP1 payload must be the Exif identifier with two zero bytes, followed by the caller's
    // block unchanged.
    EXPECT_EQ(segs[1].payload, expected_app1);

    const auto path = write_temp(tagged->bytes, "tagged.jpg");
    // A zero exit from jpeginfo -c is taken as a well-formed stream. exiftool must then find the
    // Make string written by make_exif_block.
    EXPECT_EQ(run("jpeginfo -c '" + path.string() + "'").status, 0);
    EXPECT_NE(run("exiftool -s -Make '" + path.string() + "'").out.find("QuilloryCam"), std::string::npos);
}

TEST(EncodeJpeg, QuantisationTablesFollowQualityScaling) {
    const DecodedPhoto photo = make_photo(16, 16);
    auto tables = [&](std::uint8_t q) {
        const auto jpeg = encode_jpeg(photo, q, 1.0f);
        std::vector<Bytes> out;
        // Drops the leading precision/id byte, so each entry holds just the 64 table values.
        for (const auto& s : header_segments(jpeg.value().bytes))
            if (s.marker == 0xDB) out.push_back(Bytes(s.payload.begin() + 1, s.payload.end()));
        return out;
    };
    struct Case {
        std::uint8_t quality;
        int factor;
    } cases[] = {{1, 5000}, {30, 166}, {50, 100}, {60, 80}, {95, 10}, {100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.quality});
        const auto t = tables(c.quality);
        ASSERT_EQ(t.size(), 2u);
        for (int i = 0; i < 64; ++i) {
            // Worked example with the first luminance value 16: at q = 50 it is (1600 + 50) / 100
            // = 16. At q = 1 it is 800, clamped to 255. At q = 100 it is 0, clamped to 1.
            const int luma = std::clamp((kLuma[kZigzag[i]] * c.factor + 50) / 100, 1, 255);
            const int chroma = std::clamp((kChroma[kZigzag[i]] * c.factor + 50) / 100, 1, 255);
            ASSERT_EQ(t[0][i], luma) << i;
            ASSERT_EQ(t[1][i], chroma) << i;
        }
    }
    // Out-of-range qualities are clamped: 0 reads as 1, 200 as 100.
    EXPECT_EQ(encode_jpeg(photo, 0, 1.0f)->bytes, encode_jpeg(photo, 1, 1.0f)->bytes);
    EXPECT_EQ(encode_jpeg(photo, 200, 1.0f)->bytes, encode_jpeg(photo, 100, 1.0f)->bytes);
}

TEST(EncodeJpeg, DecodesCloseToInputAndIsDeterministic) {
    const DecodedPhoto photo = make_photo(97, 61);  // not a multiple of the 8x8 block
    const auto a = encode_jpeg(photo, 90, 1.0f);
    const auto b = encode_jpeg(photo, 90, 1.0f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, b->bytes);
    EXPECT_EQ(a->width, 97u);
    EXPECT_EQ(a->height, 61u);
    const auto decoded = decode_with("djpeg", write_temp(a->bytes, "q90.jpg"));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 97u);
    ASSERT_EQ(decoded->height, 61u);
    // Quality 90 is lossy, so only a PSNR floor is required, and it must hold over the partial 8x8
    // blocks on the right and bottom edges too.
    EXPECT_GT(psnr(decoded->rgb, photo.pixels), 34.0);
}

TEST(EncodeJpeg, ScalesBeforeEncoding) {
    const DecodedPhoto photo = make_photo(64, 48);
    const auto half = encode_jpeg(photo, 85, 0.5f);
    ASSERT_TRUE(half.has_value());
    // The reported size and the decoded size must both be the halved 32 x 24.
    EXPECT_EQ(half->width, 32u);
    EXPECT_EQ(half->height, 24u);
    const auto decoded = decode_with("djpeg", write_temp(half->bytes, "half.jpg"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 32u);
    EXPECT_EQ(decoded->height, 24u);
}

TEST(EncodeJpeg, SidesBeyondTheEncoderAreAnError) {
    const DecodedPhoto wide = make_photo(70000, 1);
    const auto r = encode_jpeg(wide, 80, 1.0f);
    ASSERT_FALSE(r.has_value());
    // The limit applies to the output size after scaling. 70000 wide fails at scale 1, while the
    // same photo at 0.5 gives 35000 and encodes.
    EXPECT_EQ(r.error(), "JPEG output of 70000 x 1 pixels is beyond what the format can hold");
    // Scaled below the limit it encodes.
    const auto scaled = encode_jpeg(wide, 80, 0.5f);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(scaled->width, 35000u);
}

}  // namespace
}  // namespace quillory::engine

// Reading export requests and writing the answer records, byte for byte.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/base64.hpp"
#include "backend/json_writer.hpp"
#include "backend/records_json.hpp"

namespace qb = quillory::backend;
using nlohmann::json;

namespace {

// Parses the text, runs the request reader and returns "<ok>" on success or the reader's error
// text. Every table entry is valid JSON, so the parse itself does not throw.
std::string request_error(const std::string& text) {
    auto r = qb::read_export_request(json::parse(text));
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

// Byte budgets must be JSON integers. 20000000.0 and 2e7 are both refused as floats, and 2^64, one
// past the u64 maximum, is read as a float too. Missing fields are reported in order, so an empty
// object names `items` first.
TEST(ExportRequestReader, RefusesWithTheReaderTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"items":[],"out_dir":"o","budget_bytes":33299999.999999996})",
         "invalid type: floating point `33299999.999999996`, expected u64"},
        {R"({"items":[],"out_dir":"o","budget_bytes":20000000.0})",
         "invalid type: floating point `20000000.0`, expected u64"},
        {R"({"items":[],"out_dir":"o","budget_bytes":2e7})", "invalid type: floating point `20000000.0`, expected u64"},
        {R"({"items":[],"out_dir":"o","budget_bytes":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"items":[],"out_dir":"o","budget_bytes":"5"})", "invalid type: string \"5\", expected u64"},
        {R"({"items":[],"out_dir":"o","budget_bytes":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"items":[],"out_dir":"o","strip_gps":null})", "invalid type: null, expected a boolean"},
        {R"({"items":[],"out_dir":"o","strip_gps":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"items":[],"out_dir":"o","pdf":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"items":[],"out_dir":["a"]})", "invalid type: sequence, expected a string"},
        {R"({"items":{},"out_dir":"o"})", "invalid type: map, expected a sequence"},
        {R"({"items":"a\"b\\c","out_dir":"o"})", R"(invalid type: string "a\"b\\c", expected a sequence)"},
        {R"({"out_dir":"o"})", "missing field `items`"},
        {R"({"items":[]})", "missing field `out_dir`"},
        {R"({})", "missing field `items`"},
        {R"("x")", "invalid type: string \"x\", expected struct ExportRequest"},
        {R"(null)", "invalid type: null, expected struct ExportRequest"},
        {R"(7)", "invalid type: integer `7`, expected struct ExportRequest"},
        // Array form: position order, required length, and the upper bound checked last.
        {R"([[], null])", "invalid length 2, expected struct ExportRequest with 5 elements"},
        {R"([])", "invalid length 0, expected struct ExportRequest with 5 elements"},
        {R"([[], null, "o", "none", false, 1])", "invalid length 6, expected fewer elements in array"},
        {R"([[], null, "o", "none", null, 1])", "invalid type: null, expected a boolean"},
        {R"(["x"])", "invalid type: string \"x\", expected a sequence"},
        // Item errors come through unchanged.
        {R"({"items":[{"id":1}],"out_dir":"o"})", "missing field `new_name`"},
        {R"({"items":[{"new_name":"a"}],"out_dir":"o"})", "missing field `id`"},
        {R"({"items":[{"id":1.5,"new_name":"a"}],"out_dir":"o"})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"items":[{"id":null,"new_name":"a"}],"out_dir":"o"})", "invalid type: null, expected u64"},
        {R"({"items":[{"id":1,"new_name":"a","format":null}],"out_dir":"o"})", "invalid type: null, expected a string"},
        {R"({"items":[{"id":1,"new_name":"a","max_bytes":-5}],"out_dir":"o"})",
         "invalid value: integer `-5`, expected u64"},
        {R"({"items":[[1]],"out_dir":"o"})", "invalid length 1, expected struct ExportItem with 4 elements"},
        {R"({"items":[[1,"a","jpg",null,0]],"out_dir":"o"})", "invalid length 5, expected fewer elements in array"},
        {R"({"items":[true],"out_dir":"o"})", "invalid type: boolean `true`, expected struct ExportItem"},
        // Control characters in a quoted value are escaped, not passed raw.
        {"{\"items\":\"a\\u0001\\n\",\"out_dir\":\"o\"}", "invalid type: string \"a\\u{1}\\n\", expected a sequence"},
    };
    // On failure the offending JSON text is printed beside the mismatch.
    for (const auto& c : cases) EXPECT_EQ(request_error(c.json), c.error) << c.json;
}

// Unknown keys at both levels are skipped and a null budget reads as absent. Unset fields default
// to pdf "none", no GPS stripping, format "jpg" and no cap.
TEST(ExportRequestReader, FillsDefaultsAndIgnoresUnknownKeys) {
    auto r = qb::read_export_request(json::parse(
        R"({"items":[{"id":7,"new_name":"Beach","extra":1}],"out_dir":"/o","colour":"red","budget_bytes":null})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->budget_bytes);
    EXPECT_EQ(r->out_dir, "/o");
    EXPECT_EQ(r->pdf, "none");
    EXPECT_FALSE(r->strip_gps);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].id, 7u);
    EXPECT_EQ(r->items[0].new_name, "Beach");
    EXPECT_EQ(r->items[0].format, "jpg");
    EXPECT_FALSE(r->items[0].max_bytes);
}

// The later of two out_dir keys wins. The largest u64 id is accepted, and a zero cap is kept as a
// present value rather than absent.
TEST(ExportRequestReader, ReadsFullObjectsAndTheLastOfRepeatedKeys) {
    auto r = qb::read_export_request(json::parse(
        R"({"items":[{"id":18446744073709551615,"new_name":"x","format":"PDF","max_bytes":0}],
            "out_dir":"first","out_dir":"second","budget_bytes":20000000,"pdf":"Combined","strip_gps":true})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out_dir, "second");
    EXPECT_EQ(r->budget_bytes, 20000000u);
    EXPECT_EQ(r->pdf, "Combined");  // read as given; only the exact "combined" means one PDF
    EXPECT_TRUE(r->strip_gps);
    EXPECT_EQ(r->items[0].id, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r->items[0].format, "PDF");
    EXPECT_EQ(r->items[0].max_bytes, 0u);
}

// Positions run items, budget, out_dir, pdf, strip_gps. A three-element array defaults the last
// two, and a two-element item array defaults its format to "jpg".
TEST(ExportRequestReader, ReadsArraysOfThreeAndFiveElements) {
    auto three = qb::read_export_request(json::parse(R"([[], null, "/out"])"));
    ASSERT_TRUE(three) << three.error();
    EXPECT_TRUE(three->items.empty());
    EXPECT_FALSE(three->budget_bytes);
    EXPECT_EQ(three->out_dir, "/out");
    EXPECT_EQ(three->pdf, "none");
    EXPECT_FALSE(three->strip_gps);

    auto five = qb::read_export_request(json::parse(R"([[[3, "Trip"]], 5000000, "/out", "combined", true])"));
    ASSERT_TRUE(five) << five.error();
    ASSERT_EQ(five->items.size(), 1u);
    EXPECT_EQ(five->items[0].id, 3u);
    EXPECT_EQ(five->items[0].new_name, "Trip");
    EXPECT_EQ(five->items[0].format, "jpg");
    EXPECT_EQ(five->budget_bytes, 5000000u);
    EXPECT_EQ(five->pdf, "combined");
    EXPECT_TRUE(five->strip_gps);
}

// The name mixes UTF-8, a quote, a backslash, a tab and bytes 0x01 and 0x1f. Only the quote,
// backslash and controls are escaped, and é passes through raw. The byte count 12,345,678,901
// needs more than 32 bits and is written in full.
TEST(RecordWriter, WritesPhotoInfoAndIngestResultByteForByte) {
    qb::IngestResult r;
    qb::PhotoInfo ok;
    ok.id = 1;
    ok.display_name = "caf\xc3\xa9 \"1\"\\\t\x01\x1f.jpg";
    ok.bytes = 12345678901ull;
    ok.width = 4032;
    ok.height = 3024;
    ok.date_taken = "2024-05-01 12:00:00";
    ok.thumb = "data:image/jpeg;base64,AAAA";
    ok.kind = "Jpeg";
    qb::PhotoInfo bad;
    bad.id = 2;
    bad.display_name = "b.png";
    bad.bytes = 10;
    bad.kind = "Png";
    bad.error = "b.png: broken\n";
    r.photos = {ok, bad};
    r.duplicates_skipped = 1;
    r.videos_skipped = 2;
    r.other_skipped = 3;
    r.zip_errors = {"z.zip: bad"};
    // Keys come out in a fixed order. Fields left unset come out as null, or as 0 for the width
    // and height.
    EXPECT_EQ(qb::to_json(r),
              "{\"photos\":[{\"id\":1,\"display_name\":\"caf\xc3\xa9 \\\"1\\\"\\\\\\t\\u0001\\u001f.jpg\","
              "\"bytes\":12345678901,\"width\":4032,\"height\":3024,\"date_taken\":\"2024-05-01 12:00:00\","
              "\"thumb\":\"data:image/jpeg;base64,AAAA\",\"kind\":\"Jpeg\",\"error\":null},"
              "{\"id\":2,\"display_name\":\"b.png\",\"bytes\":10,\"width\":0,\"height\":0,\"date_taken\":null,"
              "\"thumb\":null,\"kind\":\"Png\",\"error\":\"b.png: broken\\n\"}],"
              "\"duplicates_skipped\":1,\"videos_skipped\":2,\"other_skipped\":3,\"zip_errors\":[\"z.zip: bad\"]}");

    // A default result still writes every key, with empty arrays and zero counts.
    EXPECT_EQ(qb::to_json(qb::IngestResult{}),
              R"({"photos":[],"duplicates_skipped":0,"videos_skipped":0,"other_skipped":0,"zip_errors":[]})");
}

// Scale is written with a decimal point even when whole ("1.0"), and the backslash in out_dir is
// doubled.
TEST(RecordWriter, WritesExportResultWithItsScale) {
    qb::ExportResult r;
    r.total_out = 300;
    r.budget = 0;
    r.quality = 95;
    r.stage = "quality-only";
    r.files = {{4, "Beach.jpg", 100}, {5, "Beach (2).jpg", 200}};
    r.out_dir = "C:\\out";
    r.scale = 1.0f;
    EXPECT_EQ(qb::to_json(r),
              R"({"total_out":300,"budget":0,"quality":95,"scale":1.0,"stage":"quality-only","files":[)"
              R"({"id":4,"file_name":"Beach.jpg","bytes":100},{"id":5,"file_name":"Beach (2).jpg","bytes":200}],)"
              R"("out_dir":"C:\\out"})");

    struct Case {
        float scale;
        const char* text;
    };
    // Floats use their own shortest digits, so 0.1f gives "0.1" rather than the digits of its
    // double widening, and 1/3 gives "0.33333334". NaN and both infinities become null, since JSON
    // has no text for them.
    const Case scales[] = {{1.0f, "1.0"},
                           {0.5f, "0.5"},
                           {0.1f, "0.1"},
                           {0.7f, "0.7"},
                           {1.0f / 3.0f, "0.33333334"},
                           {0.0f, "0.0"},
                           {std::nanf(""), "null"},
                           {std::numeric_limits<float>::infinity(), "null"},
                           {-std::numeric_limits<float>::infinity(), "null"}};
    for (const auto& c : scales) {
        r.scale = c.scale;
        const std::string text = qb::to_json(r);
        // The match includes the following comma, so "1.0" cannot match the start of a longer
        // number.
        EXPECT_NE(text.find(std::string("\"scale\":") + c.text + ","), std::string::npos) << text;
    }
}

TEST(RecordWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x0b\x1a\x1f", 5), R"("\u0000\u0001\u000b\u001a\u001f")"},
        {"\"\\/", R"("\"\\/")"},
        // DEL, non-ASCII and the line separators go out as they are.
        {"\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x93\xb7", "\"\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x93\xb7\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(qb::json_string(c.in), c.out) << c.in;
}

// Each byte that cannot start or continue valid UTF-8 becomes its own U+FFFD. An overlong pair
// gives two replacements, a surrogate three, and a value past U+10FFFF four.
TEST(RecordWriter, ReplacesEveryByteThatIsNotUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"bad\xFE.jpg", "\"bad" + fffd + ".jpg\""},
        {"\xFF\xFE", "\"" + fffd + fffd + "\""},
        // A lone continuation byte, an overlong slash, a surrogate, a value past U+10FFFF.
        {"a\x80" "b", "\"a" + fffd + "b\""},
        {"\xC0\xAF", "\"" + fffd + fffd + "\""},
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        // A sequence cut short by the end, or by a quote that still gets its escape.
        {"caf\xC3", "\"caf" + fffd + "\""},
        {"\xE2\x82\"", "\"" + fffd + fffd + "\\\"\""},
        // Valid text around the repair is kept, escapes included.
        {"\xC3\xA9\n\xFE\t\xF0\x9F\x93\xB7", "\"\xC3\xA9\\n" + fffd + "\\t\xF0\x9F\x93\xB7\""},
    };
    for (const auto& c : cases) EXPECT_EQ(qb::json_string(c.in), c.out) << c.in;
}

TEST(RecordWriter, ShortestDigitsReadBackAndKeepADecimalPoint) {
    struct Case {
        double value;
        const char* text;
    };
    const Case doubles[] = {{20000000.0, "20000000.0"},      {33299999.999999996, "33299999.999999996"},
                            {1.5, "1.5"},                    {-0.25, "-0.25"},
                            {1e16, "1.0e16"},                {1234567890123456.0, "1234567890123456.0"},
                            {0.0001, "0.0001"},              {0.00001, "1.0e-5"},
                            {1.8446744073709552e19, "1.8446744073709552e19"},
                            {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const auto& c : doubles) EXPECT_EQ(qb::format_shortest(c.value), c.text) << c.value;

    // Every float written must parse back to the same float.
    for (float f : {0.1f, 0.2f, 0.35f, 0.123456789f, 3.4e38f, 1e-30f, 0.99999994f}) {
        const std::string text = qb::format_shortest(f);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
        EXPECT_NE(text.find('.'), std::string::npos) << text;
    }
}

TEST(Base64, EncodesWithPaddingAndBuildsDataUrls) {
    struct Case {
        std::string in;
        const char* out;
    };
    // One or two leftover bytes pad with "==" or "=". The last input is built with an explicit
    // length so its NUL byte is encoded.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                          {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.in.data());
        EXPECT_EQ(qb::base64_encode({p, c.in.size()}), c.out);
    }
    const std::uint8_t jpeg[] = {0xff, 0xd8, 0xff};
    // The JPEG start bytes FF D8 FF encode to "/9j/" after the data-URL prefix.
    EXPECT_EQ(qb::jpeg_data_url(jpeg), "data:image/jpeg;base64,/9j/");
}

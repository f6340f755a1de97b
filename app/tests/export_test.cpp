// export_batch driven with request values: checks, path choice, naming, writing and failures.
#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "backend/export.hpp"
#include "quillory/engine/encode.hpp"
#include "export_fixtures.hpp"
#include "../../engine/tests/multi_picture_fixture.hpp"
#include "quillory/engine/budget.hpp"
#include "quillory/engine/exif.hpp"
#include "quillory/engine/photo_source.hpp"

using namespace quillory::backend;
namespace engine = quillory::engine;
namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

const std::string kTooMany =
    "This export style is limited to 64 photos per batch for now - plain JPG with the batch limit handles "
    "larger batches";

ExportItem item(std::uint64_t id, std::string name, std::string format = "jpg",
                std::optional<std::uint64_t> max_bytes = std::nullopt) {
    return ExportItem{id, std::move(name), std::move(format), max_bytes};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// p0.jpg, p1.jpg, ...
std::string photo_name(std::size_t k) { return std::string("p").append(std::to_string(k)).append(".jpg"); }

std::vector<std::string> file_names(const ExportResult& r) {
    std::vector<std::string> names;
    for (const auto& f : r.files) names.push_back(f.file_name);
    return names;
}

}  // namespace

class ExportTest : public ::testing::Test {
protected:
    fixtures::TempDir src, dst;
    AppState state{src.path / "session"};
    fs::path out = dst.path / "out";

    // A photo file registered under the next id.
    std::uint64_t add_photo(const std::string& name, const Bytes& bytes) {
        fs::path path = src.path / name;
        fixtures::write_file(path, bytes);
        std::uint64_t id = state.next_photo_id.fetch_add(1);
        std::lock_guard lock(state.photo_paths_mutex);
        state.photo_paths[id] = path;
        return id;
    }
    std::uint64_t add_jpeg(const std::string& name, const fixtures::JpegOptions& opt = {}) {
        return add_photo(name, fixtures::make_jpeg(40, 30, opt));
    }

    ExportRequest request(std::vector<ExportItem> items) {
        ExportRequest req;
        req.items = std::move(items);
        req.out_dir = out.string();
        return req;
    }
};

TEST_F(ExportTest, RefusalsBeforeAnyOutput) {
    std::uint64_t id = add_jpeg("a.jpg");

    auto empty = export_batch(state, request({}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "nothing selected");
    EXPECT_FALSE(fs::exists(out));

    auto unknown = export_batch(state, request({item(id, "a"), item(id + 100, "b")}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown photo id");
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out));

    fixtures::write_file(dst.path / "file", Bytes{1});
    ExportRequest blocked = request({item(id, "a")});
    blocked.out_dir = (dst.path / "file" / "sub").string();
    auto folder = export_batch(state, blocked);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "output folder: Not a directory");

    // A NUL inside the text would otherwise cut the path short and export somewhere else.
    ExportRequest cut = request({item(id, "a")});
    cut.out_dir = (dst.path / "elsewhere").string() + std::string("\0/sub", 5);
    auto nul = export_batch(state, cut);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "output folder: Invalid argument");
    EXPECT_FALSE(fs::exists(dst.path / "elsewhere"));

    ExportRequest unchosen = request({item(id, "a")});
    unchosen.out_dir.clear();
    const auto working_folder = fs::current_path();
    fs::current_path(dst.path);
    auto no_folder = export_batch(state, unchosen);
    fs::current_path(working_folder);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "no output folder was chosen");
    EXPECT_FALSE(fs::exists(dst.path / "a.jpg"));

    std::vector<ExportItem> many(65, item(id, "a", "png"));
    auto too_many = export_batch(state, request(many));
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), kTooMany);
    EXPECT_TRUE(fs::is_empty(out));
    many.back().id = id + 100;  // ids are resolved before the batch size is judged
    EXPECT_EQ(export_batch(state, request(many)).error(), "unknown photo id");
}

// One id in every item tells the paths apart: the general path has one output per id and stops with
// "internal: output missing" before writing; the large-JPEG path writes one file per item.
TEST_F(ExportTest, PathChoice) {
    std::uint64_t id = add_jpeg("a.jpg");
    struct Case {
        const char* what;
        std::size_t count;
        std::optional<std::uint64_t> budget;
        std::string pdf = "none";
        std::string odd_format = "jpg";  // the format of the last item
        std::optional<std::uint64_t> odd_cap = std::nullopt;
        bool large;
    } cases[] = {
        {"33 plain JPG under a budget", 33, 10'000'000, "none", "jpg", std::nullopt, true},
        {"names that export as JPEG", 33, 10'000'000, "none", "jpeg2000", std::nullopt, true},
        {"capital JPG", 33, 10'000'000, "none", "JPG", std::nullopt, true},
        {"65 that meet the conditions", 65, 10'000'000, "none", "jpeg", std::nullopt, true},
        {"32 items", 32, 10'000'000, "none", "jpg", std::nullopt, false},
        {"no budget", 33, std::nullopt, "none", "jpg", std::nullopt, false},
        {"one cap", 33, 10'000'000, "none", "jpg", 1'000'000, false},
        {"one webp", 33, 10'000'000, "none", "webp", std::nullopt, false},
        {"one png", 33, 10'000'000, "none", "png", std::nullopt, false},
        {"one gif", 33, 10'000'000, "none", "gif", std::nullopt, false},
        {"one pdf", 33, 10'000'000, "none", "pdf", std::nullopt, false},
        {"combined", 33, 10'000'000, "combined", "jpg", std::nullopt, false},
        {"Combined is separate files", 33, 10'000'000, "Combined", "jpg", std::nullopt, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ExportItem> items(c.count, item(id, "Beach"));
        items.back().format = c.odd_format;
        items.back().max_bytes = c.odd_cap;
        ExportRequest req = request(items);
        req.out_dir = (dst.path / std::to_string(round++)).string();
        req.budget_bytes = c.budget;
        req.pdf = c.pdf;
        auto r = export_batch(state, req);
        if (c.large) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->files.size(), c.count);
            EXPECT_EQ(names_in(req.out_dir).size(), c.count);
            EXPECT_EQ(r->budget, 10'000'000u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.count > 64 ? kTooMany : "internal: output missing");
            EXPECT_TRUE(fs::is_empty(req.out_dir));
        }
    }
}

// Under a budget both paths report the setting their search chose and write what it made.
TEST_F(ExportTest, BudgetExportsReportTheChosenSetting) {
    std::vector<std::uint64_t> ids;
    std::vector<fs::path> paths;
    for (std::uint32_t k = 0; k < 33; ++k) {
        ids.push_back(add_jpeg(photo_name(k), fixtures::jpeg_options().with_gps().seeded(k + 1)));
        paths.push_back(src.path / (photo_name(k)));
    }
    struct Case {
        const char* what;
        std::size_t count;
        std::uint64_t budget;
    } cases[] = {{"large JPEG", 33, 33 * 900}, {"general", 2, 2 * 900}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ExportItem> items;
        for (std::size_t k = 0; k < c.count; ++k) items.push_back(item(ids[k], "p"));
        ExportRequest req = request(items);
        req.out_dir = (dst.path / std::to_string(round++)).string();
        req.budget_bytes = c.budget;
        req.strip_gps = true;
        auto r = export_batch(state, req);
        ASSERT_TRUE(r) << r.error();
        const std::vector<fs::path> used(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(c.count));
        auto fit = engine::fit_jpeg_batch_to_budget(used, c.budget, 16);
        ASSERT_TRUE(fit) << fit.error();
        ASSERT_EQ(fit->stage, std::string("quality+downscale"));
        EXPECT_EQ(r->stage, fit->stage);
        EXPECT_EQ(r->quality, fit->quality);
        EXPECT_EQ(r->scale, fit->scale);
        EXPECT_EQ(r->budget, c.budget);
        ASSERT_EQ(r->files.size(), c.count);
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < c.count; ++k) {
            const Bytes written = fixtures::read_file(fs::path(req.out_dir) / r->files[k].file_name);
            EXPECT_EQ(written.size(), r->files[k].bytes);
            total += written.size();
            // The large path writes the fit's own outputs; the general one encodes the same setting from
            // photos whose EXIF was blanked first, so the bytes agree there too.
            EXPECT_EQ(written, engine::strip_gps_in_jpeg(fit->outputs[k].bytes)) << k;
        }
        EXPECT_EQ(r->total_out, total);
    }
}

TEST_F(ExportTest, NamesAndExtensions) {
    std::uint64_t id = add_jpeg("a.jpg");
    struct Case {
        std::string new_name, format, file_name;
    } cases[] = {
        {"Beach", "jpg", "Beach.jpg"},
        {"Beach", "jpg", "Beach (2).jpg"},
        {"a/b:c", "jpeg", "a-b-c.jpg"},
        {" trip. ", "jpeg2000", "trip.jpg"},
        {"...", "PNG", "photo.jpg"},
        {"t1", "tif", "t1.tiff"},
        {"t2", "tiff", "t2.tiff"},
        {"w", "webp", "w.webp"},
        {"p", "png", "p.png"},
        {"b", "bmp", "b.bmp"},
        {"g", "gif", "g.gif"},
        {"d", "pdf", "d.pdf"},
    };
    std::vector<ExportItem> items;
    std::vector<std::uint64_t> ids;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        ids.push_back(k == 0 ? id : add_jpeg(photo_name(k), fixtures::jpeg_options().seeded(std::uint32_t(k))));
        items.push_back(item(ids.back(), cases[k].new_name, cases[k].format));
    }
    auto r = export_batch(state, request(items));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->files.size(), std::size(cases));
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(r->files[k].file_name, cases[k].file_name);
        EXPECT_EQ(r->files[k].id, ids[k]);
        EXPECT_EQ(r->files[k].bytes, fs::file_size(out / cases[k].file_name));
        total += r->files[k].bytes;
    }
    EXPECT_EQ(r->total_out, total);
    EXPECT_EQ(r->budget, 0u);
    EXPECT_EQ(r->stage, "conversion-only");
    EXPECT_EQ(r->out_dir, out.string());

    auto magic = [&](const std::string& name, std::string_view start) {
        Bytes b = fixtures::read_file(out / name);
        return b.size() >= start.size() &&
               std::equal(start.begin(), start.end(), b.begin(), [](char c, std::uint8_t x) { return std::uint8_t(c) == x; });
    };
    EXPECT_TRUE(magic("w.webp", "RIFF"));
    EXPECT_TRUE(magic("p.png", "\x89PNG"));
    EXPECT_TRUE(magic("t1.tiff", "II*"));
    EXPECT_TRUE(magic("b.bmp", "BM"));
    EXPECT_TRUE(magic("g.gif", "GIF89a"));
    EXPECT_TRUE(magic("d.pdf", "%PDF-1.4"));
    EXPECT_TRUE(magic("photo.jpg", "\xFF\xD8\xFF"));
    EXPECT_EQ(fixtures::run_command("qpdf --check " + fixtures::quoted(out / "d.pdf")).first, 0);

    // The next export into the same folder leaves every earlier file alone.
    const Bytes before = fixtures::read_file(out / "Beach.jpg");
    auto next = export_batch(state, request({item(id, "Beach")}));
    ASSERT_TRUE(next);
    EXPECT_EQ(file_names(*next), std::vector<std::string>{"Beach (3).jpg"});
    EXPECT_EQ(fixtures::read_file(out / "Beach.jpg"), before);
}

TEST_F(ExportTest, CombinedPdf) {
    std::uint64_t a = add_jpeg("a.jpg", fixtures::jpeg_options().seeded(1)), b = add_jpeg("b.jpg", fixtures::jpeg_options().turned(6).seeded(2));
    struct Case {
        std::string first_name, file_name;
    } cases[] = {{"IMG_0001", "IMG.pdf"}, {"2024", "Photos.pdf"}, {"Trip - 01", "Trip.pdf"}, {"IMG_0002", "IMG (2).pdf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_name);
        ExportRequest req = request({item(a, c.first_name, "png"), item(b, "second", "webp", 1'000'000)});
        req.pdf = "combined";
        auto r = export_batch(state, req);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->files.size(), 1u);
        EXPECT_EQ(r->files[0].file_name, c.file_name);
        EXPECT_EQ(r->files[0].id, a);
        EXPECT_EQ(r->total_out, fs::file_size(out / c.file_name));
        auto [status, pages] = fixtures::run_command("qpdf --show-npages " + fixtures::quoted(out / c.file_name));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(pages, "2\n");
    }
}

TEST_F(ExportTest, JpegWithoutBudgetIsCopiedByteForByte) {
    const Bytes source = fixtures::make_jpeg(40, 30, fixtures::jpeg_options().turned(6).with_gps());
    std::uint64_t id = add_photo("cam.jpg", source);
    auto r = export_batch(state, request({item(id, "cam")}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fixtures::read_file(out / "cam.jpg"), source);
    EXPECT_EQ(r->total_out, source.size());
}

namespace {

// `extra` placed right after the first segment that follows SOI.
Bytes after_first_segment(Bytes jpeg, const Bytes& extra) {
    const std::size_t at = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
    return jpeg;
}

// `extra` placed before the quantization tables, after every APPn segment.
Bytes before_tables(Bytes jpeg, const Bytes& extra) {
    static constexpr std::uint8_t kDqt[] = {0xFF, 0xDB};
    auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(kDqt), std::end(kDqt));
    jpeg.insert(at, extra.begin(), extra.end());
    return jpeg;
}

// An APP1 segment whose contents are `header` and `body`.
Bytes app1_segment(const std::string& header, const Bytes& body) {
    const std::size_t len = header.size() + body.size() + 2;
    Bytes seg(2 + len);
    seg[0] = 0xFF;
    seg[1] = 0xE1;
    seg[2] = static_cast<std::uint8_t>(len >> 8);
    seg[3] = static_cast<std::uint8_t>(len & 0xFF);
    std::ranges::copy(header, seg.begin() + 4);
    std::ranges::copy(body, seg.begin() + 4 + static_cast<std::ptrdiff_t>(header.size()));
    return seg;
}

// A drone's XMP: its location in the maker's own namespace.
Bytes drone_xmp_segment() {
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' "
        "drone-dji:GpsLatitude='22.5' drone-dji:GpsLongitude='113.9' drone-dji:AbsoluteAltitude='+87.2'/>"
        "</rdf:RDF></x:xmpmeta>";
    return app1_segment(std::string("http://ns.adobe.com/xap/1.0/\0", 29), Bytes(packet.begin(), packet.end()));
}

}  // namespace

// Every path, with strip_gps, leaves no location in any output (EXIF or XMP), checked by exiftool; also
// for sources that the segment editor must read past stray bytes.
TEST_F(ExportTest, LocationIsRemovedFromEveryOutputWhenAsked) {
    std::uint64_t id = add_jpeg("gps.jpg", fixtures::jpeg_options().with_gps().with_xmp_gps());
    std::uint64_t id2 = add_jpeg("gps2.jpg", fixtures::jpeg_options().with_gps().with_xmp_gps().seeded(2));
    const Bytes drone = after_first_segment(fixtures::make_jpeg(40, 30, fixtures::jpeg_options().with_gps().seeded(3)),
                                            drone_xmp_segment());
    std::uint64_t drone_id = add_photo("drone.jpg", drone), drone_id2 = add_photo("drone2.jpg", drone);
    std::uint64_t stray_id = add_photo("stray.jpg", after_first_segment(drone, Bytes{0x12, 0x34}));
    // GPS in a second EXIF segment: blanked where it lies, so the copy stays the source's bytes.
    const Bytes second_gps = before_tables(
        fixtures::make_jpeg(40, 30, fixtures::jpeg_options().turned(6).seeded(4)),
        app1_segment(std::string("Exif\0\0", 6), fixtures::exif_block(std::nullopt, true)));
    std::uint64_t second_id = add_photo("second.jpg", second_gps);
    // Every tag of the GPS and XMP groups, listed with their file names.
    auto gps_tags = [](const fs::path& dir) {
        return fixtures::run_command("exiftool -q -q -r -ee -s -a -G1 '-gps:all' '-xmp:all' " + fixtures::quoted(dir)).second;
    };
    ASSERT_NE(gps_tags(src.path).find("GPSLatitude"), std::string::npos);

    struct Case {
        const char* what;
        std::vector<ExportItem> items;
        std::optional<std::uint64_t> budget;
    } cases[] = {
        {"copy", {item(id, "copy", "jpg")}, std::nullopt},
        {"encoded", {item(id, "jpg", "jpg", 100'000), item(id2, "png", "png")}, std::nullopt},
        {"webp under a budget", {item(id, "webp", "webp")}, 1'000'000},
        {"large JPEG", std::vector<ExportItem>(33, item(id, "large")), 1'000'000},
        {"drone XMP, copy and encoded", {item(drone_id, "copy"), item(drone_id2, "png", "png")}, std::nullopt},
        {"stray bytes between segments", {item(stray_id, "copy")}, std::nullopt},
        {"GPS in a second EXIF segment", {item(second_id, "copy")}, std::nullopt},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRequest req = request(c.items);
        req.out_dir = (dst.path / std::to_string(round++)).string();
        req.budget_bytes = c.budget;
        req.strip_gps = true;
        auto r = export_batch(state, req);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(names_in(req.out_dir).size(), c.items.size());
        const std::string tags = gps_tags(req.out_dir);
        EXPECT_EQ(tags.find("GPS"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("Altitude"), std::string::npos) << tags;
    }
    // The copy with the second segment cleaned keeps the source's length, pixels and orientation.
    const fs::path copied = dst.path / std::to_string(round - 1) / "copy.jpg";
    EXPECT_NE(fixtures::run_command("jpeginfo -c " + fixtures::quoted(copied)).second.find("OK"), std::string::npos);
    EXPECT_EQ(fs::file_size(copied), second_gps.size());
    EXPECT_EQ(fixtures::run_command("exiftool -s3 -ImageWidth -ImageHeight -Orientation# " + fixtures::quoted(copied)).second,
              "40\n30\n6\n");
}

namespace {

const std::string kGpsPacket =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='22,30.0N' "
    "exif:GPSLongitude='113,54.0E'/></rdf:RDF></x:xmpmeta>";

// An APP13 segment of Photoshop resources: an IPTC caption and XMP with a location.
Bytes photoshop_segment() {
    std::string body("Photoshop 3.0\0", 14);
    auto resource = [&](std::uint16_t rid, const std::string& data) {
        body += "8BIM";
        body += static_cast<char>(rid >> 8);
        body += static_cast<char>(rid & 0xFF);
        body += std::string(2, '\0');
        for (int k = 3; k >= 0; --k) body += static_cast<char>((data.size() >> (8 * k)) & 0xFF);
        body += data;
        if (data.size() % 2) body += '\0';
    };
    resource(0x0404, std::string("\x1C\x02\x78\x00\x05hello", 10));
    resource(0x0424, kGpsPacket);
    const std::size_t len = body.size() + 2;
    std::string seg = std::string("\xFF\xED", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + body;
    return Bytes(seg.begin(), seg.end());
}

}  // namespace

// Location that the EXIF and XMP segments of the first image do not hold: the later images of a
// multi-picture JPEG, Photoshop XMP, XMP inside the EXIF block (which the encoders carry into JPEG, PNG
// and WebP outputs), and PNG, WebP and TIFF sources with EXIF and XMP locations (always encoded afresh).
TEST_F(ExportTest, LocationOutsideTheFirstImagesSegmentsIsRemovedWhenAsked) {
    auto location_tags = [](const fs::path& where) {
        return fixtures::run_command("exiftool -q -q -r -ee -s -a -G3:1 '-gps*' '-*latitude*' '-*longitude*' " +
                                     fixtures::quoted(where))
            .second;
    };
    const fs::path sources = src.path / "sources";
    fs::create_directories(sources);
    // exiftool writes the locations: ApplicationNotes XMP in a JPEG's EXIF, EXIF GPS and XMP GPS elsewhere.
    const fs::path packet = sources / "gps.xmp";
    fixtures::write_file(packet, Bytes(kGpsPacket.begin(), kGpsPacket.end()));
    auto source = [&](const std::string& name, const Bytes& bytes, const std::string& tags = "") {
        const fs::path path = sources / name;
        fixtures::write_file(path, bytes);
        if (!tags.empty()) {
            auto [rc, text] = fixtures::run_command("exiftool -q -overwrite_original " + tags + " " + fixtures::quoted(path));
            EXPECT_EQ(rc, 0) << text;
        }
        const std::string found = location_tags(path);
        EXPECT_NE(found.find("GPSLatitude"), std::string::npos) << name << found;
        return fixtures::read_file(path);
    };
    const Bytes first = fixtures::make_jpeg(40, 30, fixtures::jpeg_options().with_gps().with_xmp_gps());
    const Bytes later = fixtures::make_jpeg(20, 15, fixtures::jpeg_options().with_gps().with_xmp_gps().seeded(5));
    const Bytes multi = source("multi.jpg", multi_picture_fixture::join(first, multi_picture_fixture::after_segments(first, 2), {later}));
    EXPECT_NE(location_tags(sources / "multi.jpg").find("[Doc2:GPS]"), std::string::npos);
    const Bytes photoshop = source("photoshop.jpg", after_first_segment(fixtures::make_jpeg(40, 30), photoshop_segment()));
    const Bytes notes = source("notes.jpg", fixtures::make_jpeg(40, 30, fixtures::jpeg_options().turned(1)),
                               "'-IFD0:ApplicationNotes<=" + packet.string() + "'");
    const std::string gps_args =
        "-GPSLatitude=22.5 -GPSLatitudeRef=N -GPSLongitude=113.9 -GPSLongitudeRef=E -XMP:GPSLatitude=22.5 "
        "-XMP:GPSLongitude=113.9";
    const auto photo = fixtures::memory_photo(40, 30);
    auto encoded = [&](engine::OutputFormat f) { return engine::encode_image(photo, f, 90, 1.0f).value().bytes; };
    const Bytes png = source("source.png", encoded(engine::OutputFormat::Png), gps_args);
    const Bytes webp = source("source.webp", encoded(engine::OutputFormat::Webp), gps_args);
    const Bytes tiff = source("source.tiff", encoded(engine::OutputFormat::Tiff), gps_args);

    // One photo per item: the output of each item is keyed by its photo.
    int added = 0;
    auto out_of = [&](const Bytes& bytes, const char* name, const char* format = "jpg",
                      std::optional<std::uint64_t> max = std::nullopt) {
        return item(add_photo("photo" + std::to_string(added++), bytes), name, format, max);
    };
    struct Case {
        const char* what;
        std::vector<ExportItem> items;
    } cases[] = {
        {"multi-picture JPEG, copied and encoded", {out_of(multi, "copy"), out_of(multi, "png", "png")}},
        {"Photoshop XMP, copied", {out_of(photoshop, "copy")}},
        {"XMP in the EXIF block, copied and encoded",
         {out_of(notes, "copy"), out_of(notes, "png", "png"), out_of(notes, "webp", "webp"), out_of(notes, "fit", "jpg", 100'000)}},
        {"PNG, WebP and TIFF sources",
         {out_of(png, "png-jpg"), out_of(png, "png-png", "png"), out_of(webp, "webp-webp", "webp"), out_of(tiff, "tiff-jpg"),
          out_of(tiff, "tiff-tiff", "tiff")}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRequest req = request(c.items);
        req.out_dir = (dst.path / ("outside-" + std::to_string(round++))).string();
        req.strip_gps = true;
        auto r = export_batch(state, req);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(names_in(req.out_dir).size(), c.items.size());
        EXPECT_EQ(location_tags(req.out_dir), "");
    }
    // The copy keeps the later image, its index still right (the XMP's location blanked in place).
    const fs::path copy = dst.path / "outside-0" / "copy.jpg";
    auto mp = fixtures::run_command("exiftool -q -q -s3 -MPImage1:MPImageLength -MPImage2:MPImageLength -Warning " + fixtures::quoted(copy));
    EXPECT_EQ(mp.second, std::to_string(fs::file_size(copy) - later.size()) + "\n" + std::to_string(later.size()) + "\n");
    EXPECT_EQ(fs::file_size(copy), multi.size());
    EXPECT_EQ(fixtures::run_command("exiftool -q -q -s3 -IPTC:Caption-Abstract " + fixtures::quoted(dst.path / "outside-1" / "copy.jpg")).second,
              "hello\n");
}

namespace {

// A location put into an output of any type, as a removal that leaves one behind would: EXIF GPS in a
// further JPEG segment, a PNG eXIf chunk, a WebP EXIF chunk, a TIFF with a GPS directory, an EXIF block
// after a BMP's pixels, XMP in a GIF application extension.
void put_location(Bytes& out) {
    const Bytes gps = fixtures::exif_block(std::nullopt, true);
    auto le32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto starts = [&](std::string_view magic) {
        return out.size() >= magic.size() && std::equal(magic.begin(), magic.end(), out.begin(),
                                                         [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    if (starts("\xFF\xD8")) {
        out = before_tables(std::move(out), app1_segment(std::string("Exif\0\0", 6), gps));
    } else if (starts("\x89PNG")) {
        Bytes chunk{0, 0, static_cast<std::uint8_t>(gps.size() >> 8), static_cast<std::uint8_t>(gps.size()), 'e', 'X', 'I', 'f'};
        chunk.insert(chunk.end(), gps.begin(), gps.end());
        chunk.insert(chunk.end(), 4, 0);  // the CRC, which nobody reads here
        out.insert(out.end() - 12, chunk.begin(), chunk.end());
    } else if (starts("RIFF")) {
        Bytes chunk{'E', 'X', 'I', 'F', 0, 0, 0, 0};
        le32(chunk, 4, static_cast<std::uint32_t>(gps.size()));
        chunk.insert(chunk.end(), gps.begin(), gps.end());
        if (gps.size() % 2) chunk.push_back(0);
        out.insert(out.end(), chunk.begin(), chunk.end());
        le32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    } else if (starts("II*") || starts("MM")) {
        out = gps;  // a TIFF header and IFD0 with a GPS directory
    } else if (starts("BM")) {
        out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
        out.insert(out.end(), gps.begin(), gps.end());
    } else if (starts("GIF")) {
        std::string ext = "\x21\xFF\x0BXMP DataXMP";
        ext += kGpsPacket;
        ext += '\x01';
        for (int v = 0xFF; v >= 0; --v) ext += static_cast<char>(v);  // the magic trailer ends the sub-blocks
        ext += '\0';
        out.insert(out.end() - 1, ext.begin(), ext.end());
    } else {
        ADD_FAILURE() << "an output of no known type";
    }
}

}  // namespace

// When the location of an output cannot be removed, its photo fails the export with the path of its
// source and why, whatever the output type and path, and nothing is written: not the photo's file and not
// the clean one before it.
TEST_F(ExportTest, AnOutputThatKeepsALocationFailsItsPhotoAndNothingIsWritten) {
    const std::uint64_t clean = add_jpeg("clean.jpg", fixtures::jpeg_options().with_gps());
    const std::uint64_t stuck = add_jpeg("stuck.jpg", fixtures::jpeg_options().with_gps().seeded(2));
    const std::string stuck_text = (src.path / "stuck.jpg").string() + ": location data cannot be removed: ";
    struct Case {
        const char* what;
        std::string format;
        std::optional<std::uint64_t> cap;
        std::optional<std::uint64_t> budget;
        std::string pdf = "none";
        std::size_t count = 2;  // items: the clean photo, the stuck one, then the clean one again
    } cases[] = {
        {"copy", "jpg", std::nullopt, std::nullopt},
        {"re-encoded JPEG", "jpg", 100'000, std::nullopt},
        {"JPEG under a budget", "jpg", std::nullopt, 10'000'000},
        {"PNG", "png", std::nullopt, std::nullopt},
        {"WebP", "webp", std::nullopt, std::nullopt},
        {"TIFF", "tiff", std::nullopt, std::nullopt},
        {"BMP", "bmp", std::nullopt, std::nullopt},
        {"GIF", "gif", std::nullopt, std::nullopt},
        {"one-page PDF", "pdf", std::nullopt, std::nullopt},
        {"combined PDF", "jpg", std::nullopt, std::nullopt, "combined"},
        {"large JPEG path", "jpg", std::nullopt, 10'000'000, "none", 33},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ExportItem> items{item(clean, "a", c.format, c.cap), item(stuck, "b", c.format, c.cap)};
        while (items.size() < c.count) items.push_back(item(clean, std::string("a").append(std::to_string(items.size())), c.format, c.cap));
        ExportRequest req = request(items);
        req.out_dir = (dst.path / ("stuck-" + std::to_string(round++))).string();
        req.budget_bytes = c.budget;
        req.pdf = c.pdf;
        req.strip_gps = true;
        ExportOptions options;
        std::atomic<int> changed{0};
        options.before_location_check = [&](std::uint64_t id, Bytes& out) {
            if (id != stuck) return;
            put_location(out);
            ++changed;
        };
        auto r = export_batch(state, req, options);
        EXPECT_EQ(changed.load(), 1);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(stuck_text)) << r.error();
        EXPECT_GT(r.error().size(), stuck_text.size()) << "no reason given";
        EXPECT_TRUE(fs::is_empty(req.out_dir)) << names_in(req.out_dir).size();

        // Without GPS removal nothing is checked, and the same export writes its files.
        req.strip_gps = false;
        req.out_dir += "-kept";
        auto kept = export_batch(state, req, options);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(names_in(req.out_dir).size(), c.pdf == "combined" ? 1 : c.count);
    }
}

// A JPEG whose location the in-place edit cannot clear (data after the image with more EXIF headers than
// are judged) is not encoded afresh behind the user's back: its copy fails. Its encoded outputs, which
// carry only its stripped EXIF block, and its copy without GPS removal are written.
TEST_F(ExportTest, AJpegThatCannotBeCleanedInPlaceFailsItsCopy) {
    Bytes source = fixtures::make_jpeg(40, 30, fixtures::jpeg_options().with_gps());
    for (int k = 0; k < 300; ++k) source.insert(source.end(), {'E', 'x', 'i', 'f', 0, 0, 'x', 'y'});
    const std::uint64_t id = add_photo("stuck.jpg", source);
    struct Case {
        const char* what;
        std::string format;
        bool strip_gps;
        std::optional<std::string> error;
    } cases[] = {
        {"copied, GPS removal asked", "jpg", true,
         (src.path / "stuck.jpg").string() + ": location data cannot be removed: the data after its image cannot be checked for a location"},
        {"copied as it is", "jpg", false, std::nullopt},
        {"encoded as PNG", "png", true, std::nullopt},
        {"encoded as a one-page PDF", "pdf", true, std::nullopt},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRequest req = request({item(id, "a", c.format)});
        req.out_dir = (dst.path / ("in-place-" + std::to_string(round++))).string();
        req.strip_gps = c.strip_gps;
        auto r = export_batch(state, req);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_TRUE(fs::is_empty(req.out_dir));
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->files.size(), 1u);
        const Bytes written = fixtures::read_file(fs::path(req.out_dir) / r->files[0].file_name);
        if (c.format == "jpg") {
            EXPECT_EQ(written, source);
        }
        if (c.strip_gps) {
            EXPECT_EQ(engine::output_location_left(written), std::nullopt);
        }
    }
}

// A source changed after it was decoded: a copy holds the bytes that were decoded, never the new ones;
// a photo that has to be decoded again (the keeping budget holds nothing) fails with a clear text.
TEST_F(ExportTest, ACopyHoldsTheBytesThatWereDecoded) {
    const Bytes original = fixtures::make_jpeg(40, 30, fixtures::jpeg_options().with_gps());
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::optional<std::uint64_t> keep;
        bool strip_gps;
    } cases[] = {
        {"replaced by a PNG", [](const fs::path& p) { fixtures::write_file(p, fixtures::encoded_png(40, 30)); }, std::nullopt, false},
        {"truncated", [](const fs::path& p) { fs::resize_file(p, 100); }, std::nullopt, true},
        {"replaced by a PNG, decoded again", [](const fs::path& p) { fixtures::write_file(p, fixtures::encoded_png(40, 30)); }, 0, false},
        {"truncated, decoded again", [](const fs::path& p) { fs::resize_file(p, 100); }, 0, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "changing" + std::to_string(round) + ".jpg";
        const std::uint64_t id = add_photo(name, original);
        const std::uint64_t other = add_jpeg("other" + std::to_string(round) + ".jpg", fixtures::jpeg_options().seeded(3));
        ExportRequest req = request({item(id, "a"), item(other, "b", "png")});
        req.out_dir = (dst.path / ("changed-" + std::to_string(round++))).string();
        req.strip_gps = c.strip_gps;
        ExportOptions options;
        options.keep_decoded_bytes = c.keep;
        options.after_decode = [&] { c.change(src.path / name); };
        auto r = export_batch(state, req, options);
        if (c.keep) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), (src.path / name).string() + ": the file changed while it was being exported");
            EXPECT_TRUE(fs::is_empty(req.out_dir));
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        const Bytes copy = fixtures::read_file(fs::path(req.out_dir) / "a.jpg");
        EXPECT_EQ(copy, c.strip_gps ? engine::remove_location_in_jpeg(original).value() : original);
    }
}

// Exports at once share one keeping budget: while three of them hold what they kept (each waits for the
// others to finish decoding), the bytes counted stay within the budget and one photo's decode per
// export; and every byte is given back when they are done. An export without a budget of its own counts
// against the process's.
TEST_F(ExportTest, ConcurrentExportsShareOneKeepingBudget) {
    constexpr std::size_t kPerExport = 12;
    constexpr std::uint64_t kPixels = 40 * 30 * 3;
    std::vector<std::uint64_t> ids;
    std::uint64_t largest_file = 0;
    for (std::uint32_t k = 0; k < 3 * kPerExport; ++k) {
        ids.push_back(add_jpeg("share" + std::to_string(k) + ".jpg", fixtures::jpeg_options().seeded(k + 1)));
        largest_file = std::max<std::uint64_t>(largest_file, fixtures::make_jpeg(40, 30, fixtures::jpeg_options().seeded(k + 1)).size());
    }
    // A decode is counted by the file, the RGB photo and the decoder's image of up to 8 bytes a pixel.
    const std::uint64_t decode_cost = largest_file + kPixels + 8 * (kPixels / 3);
    auto budget = std::make_shared<engine::KeepBudget>(kPerExport * kPixels);
    std::latch all_decoded(3);
    std::optional<std::expected<ExportResult, std::string>> results[3];
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::vector<ExportItem> items;
            for (std::size_t k = 0; k < kPerExport; ++k) items.push_back(item(ids[t * kPerExport + k], "s", "png"));
            ExportRequest req = request(items);
            req.out_dir = (dst.path / ("share-" + std::to_string(t))).string();
            ExportOptions options;
            options.keep_budget = budget;
            options.after_decode = [&] { all_decoded.arrive_and_wait(); };
            results[t] = export_batch(state, req, options);
        });
    for (auto& t : threads) t.join();
    for (auto& r : results) ASSERT_TRUE(r && *r) << (r && !*r ? r->error() : "");
    EXPECT_GT(budget->peak_counted_bytes(), 0u);
    EXPECT_LE(budget->peak_counted_bytes(), budget->bytes() + 3 * decode_cost);
    EXPECT_EQ(budget->counted_bytes(), 0u);

    const auto& process = engine::KeepBudget::process();
    const std::uint64_t before = process->peak_counted_bytes();
    ExportRequest req = request({item(ids[0], "p", "png")});
    req.out_dir = (dst.path / "process").string();
    ASSERT_TRUE(export_batch(state, req));
    EXPECT_GE(process->peak_counted_bytes(), std::max(before, kPixels));
    EXPECT_EQ(process->counted_bytes(), 0u);
}

// Names in a folder that already holds many numbered ones are those a probe from the plain name would
// find for each file, while the export probes the taken ones only once.
TEST_F(ExportTest, NamesAfterManyTakenOnesAreTheFirstFreeOnes) {
    fs::create_directories(out);
    for (int n = 1; n <= 400; ++n)
        if (n != 150 && n != 152)
            fixtures::write_file(out / (n == 1 ? std::string("x.jpg") : std::string("x (").append(std::to_string(n)).append(").jpg")), Bytes{1});
    fixtures::write_file(out / "x.png", Bytes{1});
    std::vector<std::uint64_t> ids;
    for (std::uint32_t k = 0; k < 5; ++k) ids.push_back(add_jpeg("n" + std::to_string(k) + ".jpg", fixtures::jpeg_options().seeded(k + 1)));
    auto r = export_batch(state, request({item(ids[0], "x"), item(ids[1], "x"), item(ids[2], "x", "png"), item(ids[3], "x"),
                                          item(ids[4], "x", "png")}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(file_names(*r), (std::vector<std::string>{"x (150).jpg", "x (152).jpg", "x (2).png", "x (401).jpg", "x (3).png"}));
}

TEST_F(ExportTest, AWriteFailureKeepsTheEarlierFiles) {
    std::uint64_t id = add_jpeg("a.jpg");
    const std::string long_name(300, 'x');  // longer than a file name may be

    std::uint64_t b = add_jpeg("b.jpg", fixtures::jpeg_options().seeded(2)), c = add_jpeg("c.jpg", fixtures::jpeg_options().seeded(3));
    auto general = export_batch(state, request({item(id, "one"), item(b, "two", "png"), item(c, long_name, "bmp")}));
    ASSERT_FALSE(general);
    EXPECT_EQ(general.error(), "File name too long");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"one.jpg", "two.png"}));

    fixtures::TempDir large_dir;
    std::vector<ExportItem> items(33, item(id, "big"));
    items[2].new_name = long_name;
    ExportRequest req = request(items);
    req.out_dir = large_dir.path.string();
    req.budget_bytes = 5'000'000;
    auto large = export_batch(state, req);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), (large_dir.path / (long_name + ".jpg")).string() + ": File name too long");
    EXPECT_EQ(names_in(large_dir.path), (std::vector<std::string>{"big (2).jpg", "big.jpg"}));
}

TEST_F(ExportTest, DecodeFailureWritesNothing) {
    std::uint64_t good = add_jpeg("a.jpg");
    std::uint64_t bad = add_photo("bad.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0});
    auto general = export_batch(state, request({item(good, "a"), item(bad, "b")}));
    ASSERT_FALSE(general);
    EXPECT_NE(general.error().find("bad.jpg"), std::string::npos) << general.error();
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ExportTest, ConcurrentExportsIntoOneFolderNeverOverwrite) {
    std::vector<std::uint64_t> ids;
    for (std::uint32_t k = 0; k < 6; ++k) ids.push_back(add_jpeg(photo_name(k), fixtures::jpeg_options().seeded(k + 1)));
    std::vector<ExportItem> items;
    for (auto id : ids) items.push_back(item(id, "Beach"));
    std::optional<std::expected<ExportResult, std::string>> results[3];
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&, t] { results[t] = export_batch(state, request(items)); });
    for (auto& t : threads) t.join();
    std::set<std::string> seen;
    for (auto& r : results) {
        ASSERT_TRUE(r && *r) << (r && !*r ? r->error() : "");
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const auto& f = (**r).files[k];
            EXPECT_TRUE(seen.insert(f.file_name).second) << f.file_name;
            EXPECT_EQ(fixtures::read_file(out / f.file_name), fixtures::read_file(src.path / (photo_name(k))));
        }
    }
    EXPECT_EQ(names_in(out).size(), 18u);
}

// The general path keeps decoded photos up to its keeping budget and decodes the others again when
// they are measured or encoded. Whatever that budget, every byte written is the same: separate files of
// every kind with and without a budget, caps and GPS removal, and combined PDFs.
TEST_F(ExportTest, TheKeepingBudgetNeverChangesTheBytesWritten) {
    std::vector<std::uint64_t> ids;
    for (std::uint32_t k = 0; k < 6; ++k)
        ids.push_back(add_jpeg("k" + std::to_string(k) + ".jpg", fixtures::jpeg_options().with_gps().turned(k % 2 ? 6 : 1).seeded(k + 1)));
    ids.push_back(add_photo("wide.png", fixtures::encoded_png(20000, 2)));  // beyond WebP's range
    const std::vector<ExportItem> mixed{item(ids[0], "a", "jpg"),        item(ids[1], "b", "webp"),
                                        item(ids[2], "c", "png"),        item(ids[3], "d", "pdf", 6000),
                                        item(ids[4], "e", "jpg", 1500),  item(ids[5], "f", "gif"),
                                        item(ids[6], "g", "webp", 9000)};
    struct Case {
        const char* what;
        std::optional<std::uint64_t> budget;
        bool combined;
        bool strip_gps;
    } cases[] = {
        {"separate, no budget", std::nullopt, false, true},
        {"separate, a budget the lossy group meets at 95", 50'000'000, false, false},
        {"separate, a budget the whole-batch fit has to meet", 12'000, false, true},
        {"combined, no budget", std::nullopt, true, false},
        {"combined, a budget", 15'000, true, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<Bytes>> runs;
        // A quarter of physical memory (everything kept), none at all, and room for about two photos.
        for (std::optional<std::uint64_t> keep : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                                                  std::optional<std::uint64_t>(2 * 40 * 30 * 3)}) {
            ExportRequest req = request(mixed);
            req.out_dir = (dst.path / std::to_string(round++)).string();
            req.budget_bytes = c.budget;
            req.pdf = c.combined ? "combined" : "none";
            req.strip_gps = c.strip_gps;
            ExportOptions options;
            options.keep_decoded_bytes = keep;
            auto r = export_batch(state, req, options);
            ASSERT_TRUE(r) << r.error();
            std::vector<Bytes> written;
            for (const auto& f : r->files) written.push_back(fixtures::read_file(fs::path(req.out_dir) / f.file_name));
            EXPECT_EQ(written.size(), c.combined ? 1u : mixed.size());
            runs.push_back(std::move(written));
        }
        EXPECT_EQ(runs[1], runs[0]);
        EXPECT_EQ(runs[2], runs[0]);
    }
}

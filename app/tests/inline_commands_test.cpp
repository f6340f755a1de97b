// The inline commands: file manager, clipboard and the start-up paths.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "router_harness.hpp"

using quillory::test::RouterHarness;
using quillory::test::fresh_dir;

// Each case calls open_folder once and checks the fake file manager got dir exactly as given and
// select joined onto it: "/out/" with "a.jpg" gives "/out/a.jpg" with no doubled slash, an
// absolute select such as "/elsewhere/b.jpg" passes through unchanged, and a folder that does not
// exist is still handed over.
TEST(OpenFolder, HandsTheFolderAndTheJoinedSelectionToTheFileManager) {
    RouterHarness h(fresh_dir("inline"));
    struct Case {
        const char* args;
        const char* dir;
        const char* select;  // null: no selection
    };
    const Case cases[] = {
        {R"({"dir":"/out/Trip 1"})", "/out/Trip 1", nullptr},
        {R"({"dir":"/out","select":null})", "/out", nullptr},
        {R"({"dir":"/out","select":"O'Brien.jpg"})", "/out", "/out/O'Brien.jpg"},
        {R"({"dir":"/out/","select":"a.jpg"})", "/out/", "/out/a.jpg"},
        {R"({"dir":"/out","select":"/elsewhere/b.jpg"})", "/out", "/elsewhere/b.jpg"},
        {R"({"dir":"/does/not/exist","select":"x.jpg"})", "/does/not/exist", "/does/not/exist/x.jpg"},
    };
    for (const auto& c : cases) {
        // The recorded calls are cleared per case so that the check for exactly one call covers
        // this case alone.
        h.files.calls.clear();
        auto a = h.call("open_folder", c.args);
        EXPECT_TRUE(a.ok) << c.args;
        // A successful inline command answers the JSON text "null".
        EXPECT_EQ(a.text, "null");
        ASSERT_EQ(h.files.calls.size(), 1u) << c.args;
        EXPECT_EQ(h.files.calls[0].dir, c.dir);
        EXPECT_EQ(h.files.calls[0].select, c.select ? std::optional<std::string>(c.select) : std::nullopt) << c.args;
    }

    // Setting failure on the fake makes its next open fail, and the router must answer ok false
    // with the platform's text passed through as is.
    h.files.failure = "No such file or directory";
    auto failed = h.call("open_folder", R"({"dir":"/out"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "No such file or directory");
}

TEST(CopyFilesToClipboard, RefusesAnEmptyListAndPassesThePlatformsAnswer) {
    RouterHarness h(fresh_dir("inline"));
    // An empty list is refused before the clipboard fake is reached.
    auto empty = h.call("copy_files_to_clipboard", R"({"paths":[]})");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.text, "nothing to copy");
    EXPECT_TRUE(h.clipboard.calls.empty()) << "nothing may be started for an empty list";

    // Paths with blanks, brackets, a star and a typographic apostrophe must arrive unchanged and
    // in the given order, all in one call.
    auto ok = h.call("copy_files_to_clipboard", R"({"paths":["/o/b.jpg","/o/a [1]*.jpg","/o/O’Brien.jpg"]})");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.text, "null");
    ASSERT_EQ(h.clipboard.calls.size(), 1u);
    EXPECT_EQ(h.clipboard.calls[0], (std::vector<std::string>{"/o/b.jpg", "/o/a [1]*.jpg", "/o/O’Brien.jpg"}));

    // As with the file manager, the fake's failure text becomes the answer unchanged.
    h.clipboard.failure = "clipboard copy failed";
    auto failed = h.call("copy_files_to_clipboard", R"({"paths":["/o/b.jpg"]})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "clipboard copy failed");
}

TEST(InlineCommands, APathWithANulIsRefusedNotCutAtTheNul) {
    RouterHarness h(fresh_dir("inline"));
    struct Case {
        const char* command;
        const char* args;
    };
    const Case cases[] = {
        {"open_folder", R"({"dir":"/out\u0000/etc"})"},
        {"open_folder", R"({"dir":"/out","select":"a.jpg\u0000.sh"})"},
        {"copy_files_to_clipboard", R"({"paths":["/o/a.jpg","/o/b.jpg\u0000/etc/passwd"]})"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_EQ(a.text, "a path contains a NUL character") << c.args;
    }
    // Checked after all cases, so no case may have reached either fake.
    EXPECT_TRUE(h.files.calls.empty()) << "nothing may be started";
    EXPECT_TRUE(h.clipboard.calls.empty()) << "nothing may be started";
}

TEST(StartupPaths, KeepsExistingNonOptionArgumentsThenTheAutoloadPieces) {
    RouterHarness h(fresh_dir("inline"));
    const auto folder = h.root() / "photos";
    const auto file = h.root() / "a.jpg";
    const auto dangling = h.root() / "dangling";
    std::filesystem::create_directories(folder);
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(h.root() / "missing-target", dangling);
    const auto linked = h.root() / "link-to-folder";
    std::filesystem::create_directory_symlink(folder, linked);
    std::ofstream(h.root() / "-dash.jpg") << "x";
    std::ofstream(h.root() / "rel.jpg") << "x";
    std::ofstream(h.root() / "\xff.jpg") << "x";  // exists, but is not text the page could receive

    // Relative arguments are looked up from the working folder; the kept text is the argument as given.
    const auto cwd = std::filesystem::current_path();
    // The working folder is switched to the test root so "rel.jpg" and "-dash.jpg" resolve there;
    // it is put back before the second part.
    std::filesystem::current_path(h.root());
    h.context.launch_args = {"-x",        "",       (h.root() / "missing.jpg").string(),
                             folder.string(), dangling.string(), "--flag",
                             linked.string(), "-dash.jpg", "rel.jpg",
                             file.string(),   file.string(),     "\xff.jpg"};
    // The kept list drops option-like arguments ("-x", "--flag", and "-dash.jpg" although it
    // exists), the empty one, the missing file, the dangling link and the non-text name; the
    // folder, the link to a folder, the relative name and the file twice stay, in order, so
    // duplicates are not merged.
    const std::string f = folder.string(), l = linked.string(), a = file.string();
    const std::string kept = "\"" + f + "\",\"" + l + "\",\"rel.jpg\",\"" + a + "\",\"" + a + "\"";
    EXPECT_EQ(h.call("startup_paths").text, "[" + kept + "]");

    // The autoload text splits on ';', empty pieces are dropped and blanks inside a piece are
    // kept, so ";a;;b; c ;" gives "a", "b", " c "; these follow the launch arguments and, unlike
    // them, are not looked up on disk.
    h.env["VANTRELL_DEV_AUTOLOAD"] = ";a;;b; c ;";
    EXPECT_EQ(h.call("startup_paths").text, "[" + kept + R"(,"a","b"," c "])");
    EXPECT_EQ(h.call("dev_autoload").text, R"(["a","b"," c "])");

    // With the folder restored and no launch arguments left, invalid autoload text must leave both
    // answers empty.
    std::filesystem::current_path(cwd);
    h.context.launch_args.clear();
    h.env["VANTRELL_DEV_AUTOLOAD"] = "x\xc0\xafy";  // not UTF-8: counts as unset
    EXPECT_EQ(h.call("startup_paths").text, "[]");
    EXPECT_EQ(h.call("dev_autoload").text, "[]");
}

// This test builds no RouterHarness, so it removes its folder itself; "-v" and "" are skipped, and
// once the arguments run out every further next() gives nullopt.
TEST(StartupPaths, LazyFilterYieldsOneKeptArgumentPerCall) {
    const auto root = fresh_dir("inline");
    const std::vector<std::string> args{"-v", root.string(), "", root.string()};
    auto filter = quillory::backend::startup_arg_filter(args);
    EXPECT_EQ(filter.next(), root.string());
    EXPECT_EQ(filter.next(), root.string());
    EXPECT_EQ(filter.next(), std::nullopt);
    EXPECT_EQ(filter.next(), std::nullopt);
    std::filesystem::remove_all(root);
}

TEST(DevAutoexport, AnswersTheFolderUnchangedOrNull) {
    RouterHarness h(fresh_dir("inline"));
    struct Case {
        std::optional<std::string> value;
        const char* answer;
    };
    // Unset and empty both answer null, a lone blank is kept as a string, and quotes are escaped
    // in the JSON answer.
    const Case cases[] = {{std::nullopt, "null"},
                          {"", "null"},
                          {" ", "\" \""},
                          {"/out/with \"quote\"", R"("/out/with \"quote\"")"},
                          {"\xed\xa0\x80", "null"}};  // an encoded surrogate is not text
    for (const auto& c : cases) {
        // Erasing rather than setting an empty value tests the unset case separately from the
        // empty one.
        if (c.value) {
            h.env["VANTRELL_DEV_AUTOEXPORT"] = *c.value;
        } else {
            h.env.erase("VANTRELL_DEV_AUTOEXPORT");
        }
        EXPECT_EQ(h.call("dev_autoexport").text, c.answer);
    }
}

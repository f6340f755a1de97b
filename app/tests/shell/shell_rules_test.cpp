// The pure rules behind the opener, the file chooser's filter and the clipboard's file list.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/dialog_filters.hpp"
#include "shell/file_list_formats.hpp"
#include "shell/opener_scope.hpp"

using namespace quillory::shell;

// Scheme matching is case-sensitive: the uppercase HTTPS address is refused. A leading space, a
// single slash after "http:", and a scheme that only begins with "http" are refused too.
TEST(OpenerScope, OnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/help", true}, {"http://example.org", true},   {"HTTPS://EXAMPLE.ORG", false},
        {"mailto:ann@example.org", true},   {"tel:+441234", true},          {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},     {"data:text/html,hi", false},   {"ftp://example.org", false},
        {"", false},                        {" https://example.org", false}, {"http:/example.org", false},
        {"httpx://example.org", false},     {"quillory://index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

TEST(DialogFilter, PhotoExtensionsMatchInAnyCase) {
    // GTK's own matcher decides, as it will in the dialog.
    GtkFileFilter* filter = gtk_file_filter_new();
    // gtk_file_filter_new returns a floating reference. Sinking it gives the test an owned
    // reference, which the g_object_unref below drops.
    g_object_ref_sink(filter);
    // Each extension becomes a glob such as "*.[jJ][pP][gG]", so one pattern matches every mix of
    // case.
    for (const char* ext : {"jpg", "jpeg", "png", "webp", "tif", "tiff", "bmp", "gif", "heic", "zip"}) {
        gtk_file_filter_add_pattern(filter, caseless_extension_pattern(ext).c_str());
    }
    struct Case {
        const char* name;
        bool shown;
    };
    // "jpg" alone fails because the pattern needs a "*." prefix. "archive.zip.txt" fails because
    // the extension must end the name.
    const Case cases[] = {
        {"IMG_0001.JPG", true}, {"holiday.Jpeg", true}, {"scan.TIFF", true}, {"phone.HEIC", true},
        {"photos.Zip", true},   {"a.webp", true},       {"notes.txt", false}, {"jpg", false},
        {"archive.zip.txt", false}, {"movie.MOV", false},
    };
    for (const auto& c : cases) {
        // The filter reads only the fields flagged in contains, and a pattern filter needs only
        // the display name.
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
    }
    g_object_unref(filter);
    // A non-letter is bracketed alone, so "[*]" matches only a literal asterisk, not any run of
    // characters.
    EXPECT_EQ(caseless_extension_pattern("a*"), "*.[aA][*]");
}

TEST(FileListFormats, UrisDecodeBackToThePaths) {
    const std::vector<std::string> paths = {"/out/IMG 1.jpg", "/out/50% #2?.png", "/out/zoë's [x].webp"};
    auto lists = file_list_formats(paths);
    ASSERT_TRUE(lists);
    // plain_text joins the paths with "\n" and adds no trailing newline.
    EXPECT_EQ(lists->plain_text, "/out/IMG 1.jpg\n/out/50% #2?.png\n/out/zoë's [x].webp");

    // Parsing with GLib and decoding each URI back shows that space, '%', '#', '?', non-ASCII
    // letters and brackets are escaped so each path returns exactly.
    g_auto(GStrv) uris = g_uri_list_extract_uris(lists->uri_list.c_str());
    ASSERT_EQ(g_strv_length(uris), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        g_autofree char* back = g_filename_from_uri(uris[i], nullptr, nullptr);
        ASSERT_NE(back, nullptr) << uris[i];
        EXPECT_EQ(back, paths[i]);
    }
    EXPECT_EQ(lists->uri_list.substr(0, 25), "file:///out/IMG%201.jpg\r\n");

    // gnome_copied is "copy" followed by each URI on its own line, with no trailing newline.
    std::string expected_gnome = "copy";
    for (std::size_t i = 0; i < paths.size(); ++i) expected_gnome += std::string("\n") + uris[i];
    EXPECT_EQ(lists->gnome_copied, expected_gnome);
}

TEST(FileListFormats, RefusesEmptyListsAndRelativePaths) {
    EXPECT_EQ(file_list_formats({}).error(), "nothing to copy");
    // One relative path refuses the whole list, and the error names it.
    EXPECT_EQ(file_list_formats({"/a.jpg", "b.jpg"}).error(), "not an absolute path: b.jpg");
    // An empty string is not absolute, so it is refused as well.
    EXPECT_FALSE(file_list_formats({""}));
}

TEST(FileListFormats, DroppedUrisGiveOnlyLocalFiles) {
    const std::vector<std::string> uris = {
        "file:///photos/IMG%201.jpg",       // kept, decoded
        "file://localhost/photos/b%23.png",  // this machine by name
        "file://otherhost/etc/passwd",       // another machine's file, not /etc/passwd here
        "https://example.org/c.jpg",         // not a file
        "file:///a%2Fb.jpg",                 // an encoded slash names no file
        "file:relative.jpg",
        "file:///photos/zo%C3%AB.webp",
    };
    // Only file URIs with no host or "localhost" give paths, in input order. An encoded slash is
    // dropped rather than decoded into a separator, and "file:relative.jpg" gives no absolute
    // path.
    EXPECT_EQ(local_paths_from_uris(uris),
              (std::vector<std::string>{"/photos/IMG 1.jpg", "/photos/b#.png", "/photos/zoë.webp"}));
    EXPECT_TRUE(local_paths_from_uris({}).empty());
}

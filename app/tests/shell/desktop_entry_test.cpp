/*
 * Checks the launcher entry the shell writes. For executable paths holding spaces, quotes, percent
 * signs, shell characters and non-ASCII letters, the entry's Exec line must hand a launcher
 * exactly that path and list the expected MIME types. When desktop-file-validate is installed, the
 * entry must also pass it with no output. A second test points XDG_DATA_HOME, or HOME when that is
 * unset, at a fresh folder and checks that refresh_desktop_entry leaves only quillory.desktop
 * there, holding the text desktop_entry_text gives for this process's own executable.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/services.hpp"

namespace fs = std::filesystem;
using quillory::shell::desktop_entry_text;
using quillory::shell::refresh_desktop_entry;

namespace {

// Reads the whole file byte for byte; a file that cannot be opened yields an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path temp_dir(const std::string& tag) {
    // The process id in the name keeps concurrent test runs apart, and the folder is emptied first
    // so leftovers from an earlier run with the same id cannot sway the checks.
    fs::path dir = fs::temp_directory_path() / ("quillory-entry-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The program a launcher would start from the entry: the key file's string escapes undone, then the
// Exec line split the way launchers split it (a quoted argument, %% for a literal %, %F for files).
std::vector<std::string> launched_argv(const std::string& entry) {
    // g_autoptr and g_autofree free the key file and the string when the function returns.
    g_autoptr(GKeyFile) kf = g_key_file_new();
    // EXPECT rather than ASSERT keeps going on a parse failure; the empty result then fails the
    // caller's comparison.
    EXPECT_TRUE(g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    g_autofree char* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    if (!exec) return {};
    std::string line = exec;
    // The entry must end in the %F file field, which is cut off together with its leading space
    // (three characters) before the rest is unescaped.
    EXPECT_TRUE(line.ends_with(" %F")) << line;
    line.resize(line.size() - 3);
    std::string unpercent;
    // Every % must open a %% pair, which stands for one literal %, so "100%% done" becomes "100%
    // done"; any other field code is reported.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%') {
            EXPECT_TRUE(i + 1 < line.size() && line[i + 1] == '%') << "stray field code in " << line;
            ++i;
        }
        unpercent += line[i];
    }
    int argc = 0;
    char** argv = nullptr;
    // g_shell_parse_argv splits on unquoted spaces and undoes quotes and backslashes, so a
    // correctly quoted path comes back as one argument.
    EXPECT_TRUE(g_shell_parse_argv(unpercent.c_str(), &argc, &argv, nullptr)) << unpercent;
    std::vector<std::string> out(argv, argv + argc);
    // The GLib string array is freed only after its strings have been copied into the vector.
    g_strfreev(argv);
    return out;
}

}  // namespace

TEST(DesktopEntry, ExecNamesTheExecutableExactlyAndTheEntryValidates) {
    // The paths cover an apostrophe, a space, a percent sign, double quotes, a backslash, $ and
    // backticks, non-ASCII letters, a semicolon and #.
    const std::vector<std::string> paths = {
        "/opt/quillory/quillory",
        "/home/O'Brien/my apps/quillory",
        "/home/ann/100% done/quillory",
        "/home/ann/\"quoted\"/back\\slash/quillory",
        "/home/ann/$HOME/`cmd`/quillory",
        "/home/zoë/Fotos;Bilder/#1/quillory",
    };
    // Without the validator, only the Exec and MIME checks run, and the test is marked skipped
    // after them.
    const bool have_validator = std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
    fs::path dir = temp_dir("validate");
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const std::string entry = desktop_entry_text(path);
        EXPECT_EQ(launched_argv(entry), std::vector<std::string>{path});
        EXPECT_NE(entry.find("MimeType=image/jpeg;"), std::string::npos);
        EXPECT_NE(entry.find("application/zip;"), std::string::npos);
        EXPECT_NE(entry.find("inode/directory;"), std::string::npos);

        if (have_validator) {
            fs::path file = dir / "quillory.desktop";
            std::ofstream(file, std::ios::binary) << entry;
            // Output goes to a file so that warnings can be checked as well: the validator may
            // print them while still exiting with 0, which is why the output must also be empty.
            std::string cmd = "desktop-file-validate '" + file.string() + "' > '" + (dir / "out").string() + "' 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << read_all(dir / "out") << entry;
            EXPECT_EQ(read_all(dir / "out"), "") << entry;
        }
    }
    fs::remove_all(dir);
    // The skip comes after the loop, so the checks above still run on hosts without the validator.
    if (!have_validator) GTEST_SKIP() << "desktop-file-validate not installed";
}

TEST(DesktopEntry, RefreshReplacesTheOldEntryInTheApplicationsFolder) {
    struct Case {
        const char* name;
        bool use_data_home;
    };
    // The first case pre-fills the folder with vantrell.desktop and a stale quillory.desktop. The
    // second case unsets XDG_DATA_HOME, so the folder must come from
    // HOME/.local/share/applications and does not exist beforehand.
    const Case cases[] = {{"XDG_DATA_HOME", true}, {"HOME fallback", false}};
    // The expected entry names the executable this test process runs from.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const char* old_home = std::getenv("HOME");
    // HOME is saved because setenv changes it for the whole process and any later tests.
    const std::string saved_home = old_home ? old_home : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = temp_dir(c.use_data_home ? "data" : "home");
        fs::path apps = c.use_data_home ? root / "applications" : root / ".local/share/applications";
        if (c.use_data_home) {
            setenv("XDG_DATA_HOME", root.c_str(), 1);
            fs::create_directories(apps);
            std::ofstream(apps / "vantrell.desktop") << "[Desktop Entry]\n";
            std::ofstream(apps / "quillory.desktop") << "stale";
        } else {
            unsetenv("XDG_DATA_HOME");
            setenv("HOME", root.c_str(), 1);
        }

        refresh_desktop_entry();

        EXPECT_FALSE(fs::exists(apps / "vantrell.desktop"));
        ASSERT_TRUE(fs::exists(apps / "quillory.desktop"));
        EXPECT_EQ(read_all(apps / "quillory.desktop"), desktop_entry_text(exe));
        std::size_t files = 0;
        // Only regular files are counted; a temporary file left from writing the entry would push
        // the count past one.
        for (auto& e : fs::directory_iterator(apps)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << "no temporary file left behind";
        fs::remove_all(root);
    }
    // Restores the environment changed by the cases.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);
}

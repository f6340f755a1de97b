/*
 * Exercises replace_file_atomically and remove_stale_install_files on real files in a throw-away
 * directory. The cases cover contents and permission bits after a replace, ownership when run as
 * root, a target that is a running executable or a symbolic link, failed replaces, and the removal
 * of leftover temporary files. Each test writes the old file, calls the installer, then inspects
 * the result with stat, read_file and a count of directory entries, where one entry too many means
 * a temporary file was left behind. Process-wide settings that a test changes are put back before
 * any assertion can return early.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "shell/updater/atomic_install.hpp"
#include "updater_test_support.hpp"

using namespace quillory::shell::updater;
using namespace updater_test;

namespace {

// Views the string's bytes without copying, so the span is valid only while the string lives; a
// temporary passed straight into a call lives until that call returns.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The stat result is not checked: on failure the zero-initialised struct gives 0, which equals
// none of the modes the tests expect. The 07777 mask keeps the permission, setuid, setgid and
// sticky bits and drops the file type.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Counts only the top level of the directory; tests use it to prove that no temporary file
// outlives a replace.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(UpdaterInstall, ReplacesContentAndKeepsMode) {
    TempDir dir;
    // Includes 0555, a file its owner cannot write, so the replace has to put a new file in place
    // rather than rewrite the old one.
    for (unsigned mode : {0755u, 0700u, 0750u, 0555u}) {
        fs::path target = dir.path / "quillory";
        write_file(target, "old program");
        ::chmod(target.c_str(), mode);
        // The new content is longer than the old, so any leftover bytes from a partial overwrite
        // would show in the comparison below.
        auto r = replace_file_atomically(target, bytes_of("new program, longer than the old one"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_file(target), "new program, longer than the old one");
        EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
        EXPECT_EQ(entries(dir.path), 1u);
        // The same name is reused by the next mode, so it is removed to let write_file start
        // fresh.
        fs::remove(target);
    }
}

TEST(UpdaterInstall, KeepsTheOwnerOfAnotherUsersCopy) {
    // Only root may chown a file to another uid and gid, so other users skip this test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    TempDir dir;
    fs::path target = dir.path / "quillory";
    write_file(target, "old program");
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    ::chmod(target.c_str(), 0755);
    auto r = replace_file_atomically(target, bytes_of("new program"));
    ASSERT_TRUE(r) << r.error();
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(target), "new program");
}

TEST(UpdaterInstall, ReplacesARunningProgram) {
    TempDir dir;
    fs::path target = dir.path / "running";
    fs::copy_file("/bin/sleep", target);
    ::chmod(target.c_str(), 0755);
    // A running program cannot be opened for writing (ETXTBSY); a rename over it works.
    FILE* child = ::popen((quote(target) + " 30 & echo $!").c_str(), "r");
    ASSERT_TRUE(child);
    char pid_text[32] = {};
    ASSERT_TRUE(std::fgets(pid_text, sizeof pid_text, child));
    ::pclose(child);
    const pid_t pid = std::atoi(pid_text);
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code ec;
    // /proc/PID/exe names the shell until the exec has happened, so this polls for up to 200 × 10
    // ms = 2 s until it names the copy.
    for (int i = 0; i < 200 && fs::read_symlink(exe, ec) != target; ++i) ::usleep(10000);
    ASSERT_EQ(fs::read_symlink(exe, ec), target);
    const std::string replacement = "#!/bin/sh\necho replaced\n";
    auto r = replace_file_atomically(target, bytes_of(replacement));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(target), replacement);
}

TEST(UpdaterInstall, SymbolicLinkTargetReplacesTheFileItNames) {
    TempDir dir;
    fs::create_directory(dir.path / "bin");
    write_file(dir.path / "bin" / "quillory", "old");
    ::chmod((dir.path / "bin" / "quillory").c_str(), 0755);
    // The link is relative, so it resolves from the link's own directory to bin/quillory.
    fs::create_symlink("bin/quillory", dir.path / "link");
    ASSERT_TRUE(replace_file_atomically(dir.path / "link", bytes_of("new")));
    EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
    EXPECT_EQ(read_file(dir.path / "bin" / "quillory"), "new");
    EXPECT_EQ(mode_of(dir.path / "bin" / "quillory"), 0755u);
}

TEST(UpdaterInstall, FailuresLeaveTheTargetAndNoLeftovers) {
    TempDir dir;
    // Nothing to replace: no file is created.
    EXPECT_FALSE(replace_file_atomically(dir.path / "missing", bytes_of("x")));
    fs::create_directory(dir.path / "folder");
    EXPECT_FALSE(replace_file_atomically(dir.path / "folder", bytes_of("x")));
    // The one entry is "folder": neither failed call left a file behind.
    EXPECT_EQ(entries(dir.path), 1u);

    // A write that fails half way (file size limit) keeps the old program and removes the partial file.
    fs::path target = dir.path / "quillory";
    write_file(target, "old program");
    const std::string before = sha256_file(target);
    // Past RLIMIT_FSIZE a write raises SIGXFSZ, which would kill the test process. While the
    // signal is ignored, the write fails with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // A limit of 4096 bytes against a 100000-byte payload makes the write fail part way.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = replace_file_atomically(target, bytes_of(std::string(100000, 'n')));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("cannot write"), std::string::npos) << r.error();
    EXPECT_EQ(sha256_file(target), before);
    EXPECT_EQ(entries(dir.path), 2u);  // "folder" and the target
}

// An install killed between its write and its rename leaves its temporary file; the next install
// removes it, and only it: never a file of another install still at work, another user's, a link,
// nor a name of another form.
TEST(UpdaterInstall, RemovesTheLeftoversOfKilledInstallsOnly) {
    TempDir dir;
    const fs::path target = dir.path / "quillory";
    write_file(target, "old program");
    // Plain and Locked are regular files, one Locked file has a flock held on it, OtherUser is
    // chowned away, and Link is a symbolic link; old marks files that are backdated an hour.
    enum Kind { Plain, Locked, OtherUser, Link };
    struct Leftover {
        const char* name;
        Kind kind;
        bool old;
        bool removed;
    };
    const Leftover leftovers[] = {
        {".quillory.update-AbC123", Plain, true, true},
        {".quillory.update-zz9zz9", Plain, true, true},
        {".quillory.update-Fresh1", Plain, false, false},   // an install may be writing it now
        {".quillory.update-Locked", Locked, true, false},   // an install at work holds it
        {".quillory.update-Theirs", OtherUser, true, false},
        {".quillory.update-LinkAb", Link, true, false},
        {".quillory.update-AbC12", Plain, true, false},     // not our form
        {".quillory.update-AbC1234", Plain, true, false},
        {".other.update-AbC123", Plain, true, false},
        {"quillory.update-AbC123", Plain, true, false},
    };
    write_file(dir.path / "elsewhere", "x");
    std::vector<int> held;
    for (const auto& l : leftovers) {
        const fs::path p = dir.path / l.name;
        if (l.kind == Link) {
            // The link points at "elsewhere"; that file surviving below shows that the cleanup did
            // not follow the link.
            fs::create_symlink(dir.path / "elsewhere", p);
        } else {
            write_file(p, "partial program");
        }
        if (l.kind == OtherUser) {
            // Without root, the continue also skips the lock and the backdating, so "Theirs" stays
            // a fresh file of this user.
            if (::geteuid() != 0) continue;
            ASSERT_EQ(::lchown(p.c_str(), 12345, 12345), 0);
        }
        if (l.kind == Locked) {
            // The descriptor is kept in held so the exclusive lock lasts until it is closed below.
            held.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
        }
        if (l.old) {
            const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            // AT_SYMLINK_NOFOLLOW backdates the link itself rather than "elsewhere".
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    auto r = replace_file_atomically(target, bytes_of("new program"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(target), "new program");
    for (const auto& l : leftovers) {
        if (l.kind == OtherUser && ::geteuid() != 0) continue;
        // symlink_status does not follow links, so a surviving link counts as present even if its
        // target were gone.
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir.path / l.name)), l.removed) << l.name;
    }
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere"));
    // Closing the descriptors releases the flocks.
    for (int fd : held) ::close(fd);
    // Once its install has let go and it has aged, the held one goes too.
    EXPECT_EQ(remove_stale_install_files(target, std::chrono::seconds(0)),
              ::geteuid() == 0 ? 2u : 3u);  // the held one and the fresh one; another user's stays
    EXPECT_FALSE(fs::exists(dir.path / ".quillory.update-Locked"));
}

}  // namespace

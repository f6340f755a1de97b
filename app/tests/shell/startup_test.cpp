/*
 * Checks start-up: the configuration is built on its own named thread with a large stack, and a
 * failed build ends the process with code 101 and one fixed line. The restart command line names
 * the real executable, and run does its housekeeping before failing without a display.
 * recording_builder writes the global seen from the configuration thread, and the test reads it
 * only after build_config_on_large_stack returns. Death tests run their statement in a child
 * process, so environment changes and exits stay there.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

// Filled in from inside the builder, so it describes the thread the build ran on.
struct ConfigThreadSeen {
    std::thread::id id;
    std::string name;
    std::size_t stack_size = 0;
};
ConfigThreadSeen seen;

std::expected<AppContext, std::string> recording_builder(const EmbeddedAssets& assets) {
    seen.id = std::this_thread::get_id();
    // A pthread name is at most 16 bytes including the terminator, so this buffer holds any name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    pthread_attr_t attr;
    // On failure stack_size stays 0, and the stack-size check fails rather than passing by
    // accident.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack_size);
        pthread_attr_destroy(&attr);
    }
    return build_app_context(assets);
}

std::expected<AppContext, std::string> failing_builder(const EmbeddedAssets&) {
    // This text must not appear in the output, as the death test's exact-line match shows.
    return std::unexpected(std::string("version \"x\" does not parse"));
}

const EmbeddedAssets no_page{};

TEST(ConfigThread, BuildsOnItsOwnNamedThreadWithAnEightMebibyteStack) {
    AppContext context = build_config_on_large_stack(no_page, recording_builder);
    EXPECT_NE(seen.id, std::this_thread::get_id());
    EXPECT_EQ(seen.name, config_thread_name);
    // 0x800000 is 8 × 1024 × 1024 bytes, or 8 MiB. The check is at-least because the system may
    // give more.
    EXPECT_GE(seen.stack_size, std::size_t{0x800000});
    EXPECT_EQ(context.window.title, "Quillory");  // the builder's result comes back
}

// The regex is anchored at both ends, so the output must be exactly config_failure_line and one
// newline.
TEST(ConfigThreadDeathTest, AFailedBuildExitsWith101AndOneFixedLine) {
    // The line is the same whatever went wrong: the builder's text does not reach it.
    EXPECT_EXIT(build_config_on_large_stack(no_page, failing_builder), ::testing::ExitedWithCode(101),
                std::string("^") + config_failure_line + "\n$");
}

TEST(RestartArguments, NameTheRealProgramFileAndKeepTheArguments) {
    // /proc/self/exe links to the running executable's file, whatever argv[0] said.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ASSERT_TRUE(fs::path(self).is_absolute());
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> expected;
    };
    // argv[0] is replaced and every later argument is kept, including the empty one. An empty argv
    // still yields the executable alone.
    const Case cases[] = {
        {{"./quillory", "--automation", "a b.jpg", ""}, {self, "--automation", "a b.jpg", ""}},
        {{"quillory"}, {self}},
        {{}, {self}},
    };
    for (const Case& c : cases) EXPECT_EQ(restart_arguments(c.argv), c.expected);
}

// Start-up runs its housekeeping before the application is built; a window that cannot be opened then
// stops the program like any failure to build the application.
TEST(RunDeathTest, WithoutADisplayHousekeepingIsDoneAndTheProgramStopsWith101) {
    const fs::path root = fs::temp_directory_path() / ("startup_test_" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* sub : {"tmp", "data", "runtime", "home"}) fs::create_directories(root / sub);
    // These settings are made inside the death test's child, so the parent's environment is
    // unchanged for later tests.
    auto start_without_display = [&] {
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        // Forcing the X11 backend with DISPLAY and WAYLAND_DISPLAY unset makes opening the display
        // fail at the window step.
        setenv("GDK_BACKEND", "x11", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        run({"quillory"}, no_page);
    };
    EXPECT_EXIT(start_without_display(), ::testing::ExitedWithCode(101),
                std::string(startup_failure_text) + "cannot open the display\n$");
    // The parent then inspects what the child left under root: one session folder and the
    // installed desktop entry.
    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(root / "runtime" / "vantrell")) sessions.push_back(e.path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].filename().string().starts_with("session-"));
    EXPECT_TRUE(fs::exists(root / "data" / "applications" / "quillory.desktop"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace quillory::shell

/*
 * Checks how a second launch's arguments become the list of files sent to the running window and
 * which ones are dropped. The fixture builds a per-process temporary folder holding a subfolder,
 * two files and a dangling link, then makes it the current folder, so relative arguments resolve
 * there. RecordingWindow stands in for the window and records every event and focus request.
 * on_second_instance is checked through what it emits, and second_instance_paths is checked
 * directly.
 */
#include "shell/second_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

// Keeps each emitted event with its payload, and each focus label, in call order, so a test can
// compare exactly what was sent.
struct RecordingWindow final : WindowEvents {
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> focus_requests;
    void emit(const std::string& event, const std::string& payload) override {
        events.emplace_back(event, payload);
    }
    void request_focus(const std::string& label) override { focus_requests.push_back(label); }
};

class SecondInstance : public ::testing::Test {
  protected:
    // The process id in the name keeps parallel runs of this binary from sharing one folder.
    fs::path dir = fs::temp_directory_path() / ("second_instance_test_" + std::to_string(getpid()));
    fs::path previous = fs::current_path();

    void SetUp() override {
        fs::create_directories(dir / "folder");
        std::ofstream(dir / "photo.jpg") << "x";
        std::ofstream(dir / "local.jpg") << "x";
        // The target gone.jpg is never created, so this path exists as a link but resolves to
        // nothing.
        fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
        // TearDown changes back to previous before removing dir, so the process is never left
        // inside a deleted folder.
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(dir);
    }
};

TEST_F(SecondInstance, KeepsExistingNonOptionPathsInOrderUnchanged) {
    const std::string photo = (dir / "photo.jpg").string();
    const std::string folder = (dir / "folder").string();
    RecordingWindow window;
    // The program path, "-x", "", missing.jpg, the dangling link and "--automation" are dropped.
    // Both copies of photo stay, so duplicates are not merged.
    on_second_instance({"/usr/bin/quillory", "-x", photo, "", (dir / "missing.jpg").string(), folder, photo,
                        (dir / "dangling.jpg").string(), "local.jpg", "--automation"},
                       "/somewhere/else", window);
    ASSERT_EQ(window.events.size(), 1u);
    EXPECT_EQ(window.events[0].first, "files-from-second-instance");
    // The relative path is tested against this process's folder and sent as given.
    EXPECT_EQ(window.events[0].second,
              "[\"" + photo + "\",\"" + folder + "\",\"" + photo + "\",\"local.jpg\"]");
    EXPECT_EQ(window.focus_requests, std::vector<std::string>{"main"});
}

TEST_F(SecondInstance, NothingKeptSendsOnlyTheFocusRequest) {
    // Each launch here leaves no file after filtering.
    const std::vector<std::vector<std::string>> launches = {
        {"/usr/bin/quillory"},
        {"/usr/bin/quillory", "-v", "--flag"},
        {"/usr/bin/quillory", (dir / "missing.jpg").string(), (dir / "dangling.jpg").string()},
        {(dir / "photo.jpg").string()},  // the program path itself is never looked at
    };
    for (const auto& argv : launches) {
        RecordingWindow window;
        // Passing dir as the launch folder makes no difference to what is kept.
        on_second_instance(argv, dir.string(), window);
        EXPECT_TRUE(window.events.empty());
        EXPECT_EQ(window.focus_requests, std::vector<std::string>{"main"});
    }
}

TEST_F(SecondInstance, RelativePathsAreNotResolvedAgainstTheLaunchFolder) {
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "only-there.jpg") << "x";
    // only-there.jpg exists only under elsewhere, and the current folder is dir, so the bare name
    // finds nothing. The prefixed form exists relative to dir and comes back exactly as given, not
    // made absolute.
    EXPECT_TRUE(second_instance_paths({"q", "only-there.jpg"}).empty());
    EXPECT_EQ(second_instance_paths({"q", "elsewhere/only-there.jpg"}),
              std::vector<std::string>{"elsewhere/only-there.jpg"});
}

}  // namespace
}  // namespace quillory::shell

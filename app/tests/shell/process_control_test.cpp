// Restart must not give up the single-instance guard when there is no program to start again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/services.hpp"

namespace {

class RecordingGuard final : public quillory::shell::InstanceGuard {
public:
    void on_second_launch(std::function<void(std::vector<std::string>, std::string)>) override {}
    void release() override { ++released; }
    int released = 0;
};

TEST(ProcessControl, RestartWithoutAProgramToStartKeepsTheGuard) {
    const std::vector<std::vector<std::string>> argvs = {
        {"/no/such/folder/quillory", "a.jpg"},  // moved or deleted since start
        {"/dev/null"},                          // there, but not a program
    };
    for (const auto& argv : argvs) {
        SCOPED_TRACE(argv[0]);
        RecordingGuard guard;
        auto process = quillory::shell::make_process_control(&guard, argv);
        process->restart();  // returns: nothing could be started
        EXPECT_EQ(guard.released, 0);
    }
}

}  // namespace

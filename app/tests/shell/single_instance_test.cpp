// The guard between two real processes: the child is forked before it touches the guard, so each
// side has its own lock file descriptor and socket.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/instance_message.hpp"
#include "shell/services.hpp"

namespace fs = std::filesystem;
using quillory::shell::acquire_single_instance;

namespace {

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quillory-guard-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        id_ = "org.example.test.guard" + std::to_string(::getpid() % 100000);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(root_);
    }

    // Runs `body` in a forked child; its result becomes the exit code.
    pid_t spawn(std::function<int()> body) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        return pid;
    }

    // Iterates the main loop until the child ends; its exit code, or nullopt on a timeout.
    static std::optional<int> run_until_exit(pid_t pid) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
            }
            g_usleep(2000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }

    fs::path root_;
    std::string id_;
};

struct Received {
    std::vector<std::vector<std::string>> argvs;
    std::vector<std::string> cwds;
};

}  // namespace

TEST_F(GuardTest, SecondLaunchHandsItsArgumentsAndFolderToTheFirst) {
    auto guard = acquire_single_instance(id_, {"/usr/bin/quillory"});
    ASSERT_TRUE(guard);

    const std::vector<std::string> second_argv = {"/usr/bin/quillory", "a b.jpg", "-x", "", "../rel/path"};
    fs::create_directories(root_ / "elsewhere");
    const std::string id = id_;
    const fs::path elsewhere = root_ / "elsewhere";
    pid_t child = spawn([&] {
        if (::chdir(elsewhere.c_str()) != 0) return 3;
        return acquire_single_instance(id, second_argv) == nullptr ? 0 : 1;
    });
    // The launch arrives before anyone listens: it waits for the callback.
    EXPECT_EQ(run_until_exit(child), 0);

    Received got;
    guard->on_second_launch([&](std::vector<std::string> argv, std::string cwd) {
        got.argvs.push_back(std::move(argv));
        got.cwds.push_back(std::move(cwd));
    });
    ASSERT_EQ(got.argvs.size(), 1u);
    EXPECT_EQ(got.argvs[0], second_argv);
    EXPECT_EQ(got.cwds[0], elsewhere.string());

    // And one that arrives while the callback is set, on the loop's thread.
    pid_t again = spawn([&] { return acquire_single_instance(id, {"/usr/bin/quillory", "/x.zip"}) ? 1 : 0; });
    EXPECT_EQ(run_until_exit(again), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.argvs.size() < 2 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(got.argvs.size(), 2u);
    EXPECT_EQ(got.argvs[1], (std::vector<std::string>{"/usr/bin/quillory", "/x.zip"}));
}

TEST_F(GuardTest, AFirstInstanceThatDiedOrReleasedDoesNotBlockTheNext) {
    const std::string id = id_;
    // Dies holding the guard, without cleaning up: its socket file stays behind.
    pid_t crashed = spawn([&] {
        auto g = acquire_single_instance(id, {"q"});
        if (!g) return 1;
        g.release();  // leak it: no release, no destructor
        return 0;
    });
    ASSERT_EQ(run_until_exit(crashed), 0);
    EXPECT_TRUE(fs::exists(root_ / "runtime" / (id_ + ".sock")));

    auto guard = acquire_single_instance(id_, {"q"});
    ASSERT_TRUE(guard) << "the stale socket must not make us a second launch";
    int delivered = 0;
    guard->on_second_launch([&](std::vector<std::string>, std::string) { ++delivered; });
    pid_t second = spawn([&] { return acquire_single_instance(id, {"q", "p"}) ? 1 : 0; });
    EXPECT_EQ(run_until_exit(second), 0);
    for (int i = 0; i < 100 && !delivered; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(delivered, 1);

    // A restart lets go first; the new process then becomes the first instance itself.
    guard->release();
    pid_t restarted = spawn([&] { return acquire_single_instance(id, {"q"}) ? 0 : 1; });
    EXPECT_EQ(run_until_exit(restarted), 0);
}

TEST_F(GuardTest, WithoutRuntimeFolderAPrivateFolderUnderTmpIsUsed) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", root_.c_str(), 1);
    const fs::path ours = root_ / (id_ + "-" + std::to_string(::getuid()));

    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool guarded;  // socket created inside `ours`
    };
    const Case cases[] = {
        {"missing folder is made", [] {}, true},
        {"loose permissions are tightened", [&] { fs::create_directory(ours); fs::permissions(ours, fs::perms::all); }, true},
        {"a link planted at the name is refused",
         [&] { fs::create_directory(root_ / "planted"); fs::create_directory_symlink(root_ / "planted", ours); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ours);
        fs::remove_all(root_ / "planted");
        c.prepare();
        {
            auto guard = acquire_single_instance(id_, {"q"});
            ASSERT_TRUE(guard) << "the program still starts";
            struct stat st{};
            ASSERT_EQ(::lstat(ours.c_str(), &st), 0);
            if (c.guarded) {
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0700u);
                EXPECT_TRUE(fs::exists(ours / (id_ + ".sock")));
            } else {
                EXPECT_FALSE(fs::exists(root_ / "planted" / (id_ + ".sock")));
                EXPECT_FALSE(fs::exists(root_ / "planted" / (id_ + ".lock")));
            }
        }
    }
    unsetenv("TMPDIR");
}

TEST_F(GuardTest, ARuntimeFolderOthersCanWriteIsNotUsed) {
    setenv("TMPDIR", root_.c_str(), 1);
    const fs::path shared = root_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);  // 0777, like a misconfigured XDG_RUNTIME_DIR=/tmp
    setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    {
        auto guard = acquire_single_instance(id_, {"q"});
        ASSERT_TRUE(guard);
        EXPECT_FALSE(fs::exists(shared / (id_ + ".sock")));
        EXPECT_FALSE(fs::exists(shared / (id_ + ".lock")));
        EXPECT_TRUE(fs::exists(root_ / (id_ + "-" + std::to_string(::getuid())) / (id_ + ".sock")));
    }
    unsetenv("TMPDIR");
}

namespace {

// A raw connection to the running instance's socket, as any local program of ours can open.
int connect_to(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the instance has closed its side (end of stream or reset), without waiting.
bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace

// Connections that send nothing are few at a time and dropped once idle a while, and a message that
// trickles in is still read and delivered once whole.
TEST_F(GuardTest, SilentConnectionsAreBoundedAndDroppedAndSlowMessagesArrive) {
    auto guard = acquire_single_instance(id_, {"q"});
    ASSERT_TRUE(guard);
    std::vector<std::vector<std::string>> delivered;
    guard->on_second_launch([&](std::vector<std::string> argv, std::string) { delivered.push_back(argv); });
    const fs::path socket = root_ / "runtime" / (id_ + ".sock");
    auto iterate_for = [](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
    };

    std::vector<int> silent;
    for (int i = 0; i < 24; ++i) {
        silent.push_back(connect_to(socket));
        iterate_for(std::chrono::milliseconds(5));  // taken off the listen queue, which is short
    }
    iterate_for(std::chrono::milliseconds(300));
    std::size_t refused = 0;
    for (int fd : silent) refused += closed_by_peer(fd) ? 1 : 0;
    EXPECT_EQ(refused, 24u - 16u) << "only 16 are kept open at once";

    // A launch sent in pieces, each after a pause, while the silent ones are still held.
    const std::string message = quillory::shell::encode_instance_message({"q", "slow.jpg"}, "/tmp");
    const int slow = connect_to(socket);
    iterate_for(std::chrono::milliseconds(50));
    (void)!::send(slow, message.data(), 5, MSG_NOSIGNAL);
    iterate_for(std::chrono::milliseconds(50));
    (void)!::send(slow, message.data() + 5, message.size() - 5, MSG_NOSIGNAL);
    iterate_for(std::chrono::milliseconds(200));

    // The silent ones go once they have said nothing for a few seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto all_closed = [&] {
        for (int fd : silent)
            if (!closed_by_peer(fd)) return false;
        return true;
    };
    while (!all_closed() && std::chrono::steady_clock::now() < deadline) iterate_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(all_closed());
    for (int fd : silent) ::close(fd);
    ::close(slow);

    // The slow one may have been turned away while 16 silent ones were held; then it goes again.
    if (delivered.empty()) {
        pid_t again = spawn([&] { return acquire_single_instance(id_, {"q", "slow.jpg"}) ? 1 : 0; });
        EXPECT_EQ(run_until_exit(again), 0);
        iterate_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::vector<std::string>{"q", "slow.jpg"}));
}

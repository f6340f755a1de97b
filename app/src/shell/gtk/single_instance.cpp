// One running instance per identifier. The first process holds an flock on a lock file and listens
// on a Unix-domain socket beside it; a later process finds the lock taken, sends its argument list
// and working folder over the socket and ends. The lock dies with its process, so a crashed first
// instance leaves nothing that blocks the next start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/instance_message.hpp"
#include "shell/services.hpp"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

using Launch = std::pair<std::vector<std::string>, std::string>;

struct GuardPaths {
    fs::path lock;
    fs::path socket;
};

// $XDG_RUNTIME_DIR when it names a folder that is ours and closed to others (one anybody may write
// into would let another user plant the socket or the lock); otherwise a folder of our own under the
// temporary folder, made 0700 and refused when someone else owns it or it is not a plain folder.
std::optional<fs::path> guard_folder(const std::string& identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st{};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return fs::path(runtime);
    }
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
    fs::path dir = base / (identifier + "-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

bool fill_address(sockaddr_un& addr, const fs::path& path) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.data(), text.size());
    return true;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string current_folder() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// Hands the launch to the running instance. False when nobody listens (yet).
bool send_launch(const fs::path& socket_path, const std::vector<std::string>& argv) {
    sockaddr_un addr{};
    if (!fill_address(addr, socket_path)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    bool sent = write_all(fd, encode_instance_message(argv, current_folder()));
    ::shutdown(fd, SHUT_WR);
    if (sent) {
        // The message already sits in the socket; the acknowledgement only lets a busy instance
        // catch up before we go. Not waiting forever: its main loop may be held up.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1) {
            char ack = 0;
            (void)!::read(fd, &ack, 1);
        }
    }
    ::close(fd);
    return sent;
}

class SocketGuard;

// Launches talked to at once, and how long one may stay silent before it is dropped: a real launch
// sends its whole message straight away.
constexpr std::size_t kMaxConnections = 16;
constexpr gint64 kIdleLimitUs = 5 * G_USEC_PER_SEC;

struct Connection {
    SocketGuard* guard = nullptr;
    int fd = -1;
    guint source = 0;  // readable
    guint timer = 0;   // idle check
    gint64 last_heard = 0;
    InstanceMessageReader reader;
};

class SocketGuard final : public InstanceGuard {
public:
    SocketGuard(int lock_fd, int listen_fd, fs::path socket_path)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
        listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &SocketGuard::on_accept, this);
    }
    ~SocketGuard() override { release(); }

    void on_second_launch(std::function<void(std::vector<std::string>, std::string)> fn) override {
        callback_ = std::move(fn);
        while (callback_ && !pending_.empty()) {
            auto [argv, cwd] = std::move(pending_.front());
            pending_.pop_front();
            callback_(std::move(argv), std::move(cwd));
        }
    }

    void release() override {
        for (Connection* c : connections_) close_connection(c, Removing::Neither);
        connections_.clear();
        if (listen_source_) g_source_remove(listen_source_);
        listen_source_ = 0;
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            ::unlink(socket_path_.c_str());
        }
        listen_fd_ = -1;
        if (lock_fd_ >= 0) ::close(lock_fd_);  // drops the flock
        lock_fd_ = -1;
    }

private:
    // Which of a connection's sources is being removed by its callback returning G_SOURCE_REMOVE.
    enum class Removing { Neither, Readable, Timer };

    static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<SocketGuard*>(data);
        for (;;) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) break;
            // Only our own user's launches count; the folder should already keep others out.
            ucred peer{};
            socklen_t len = sizeof peer;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid() ||
                self->connections_.size() >= kMaxConnections) {
                ::close(client);
                continue;
            }
            auto* c = new Connection;
            c->guard = self;
            c->fd = client;
            c->last_heard = g_get_monotonic_time();
            c->source = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      &SocketGuard::on_readable, c);
            c->timer = g_timeout_add_seconds(1, &SocketGuard::on_idle_check, c);
            self->connections_.push_back(c);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_idle_check(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        if (g_get_monotonic_time() - c->last_heard < kIdleLimitUs) return G_SOURCE_CONTINUE;
        return c->guard->drop(c, Removing::Timer);
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        SocketGuard* self = c->guard;
        char chunk[16384];
        using State = InstanceMessageReader::State;
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                c->last_heard = g_get_monotonic_time();
                const State state = c->reader.append({chunk, static_cast<std::size_t>(n)});
                if (state == State::Malformed) return self->drop(c, Removing::Readable);
                if (state == State::Whole) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;  // the rest later
            break;  // end of stream or error
        }
        auto launch = c->reader.message();  // decoded once, now that it is whole
        if (launch) (void)::send(fd, "1", 1, MSG_NOSIGNAL);
        self->drop(c, Removing::Readable);
        if (launch) self->deliver(std::move(launch->argv), std::move(launch->cwd));
        return G_SOURCE_REMOVE;
    }

    gboolean drop(Connection* c, Removing removing) {
        std::erase(connections_, c);
        close_connection(c, removing);
        return G_SOURCE_REMOVE;
    }

    static void close_connection(Connection* c, Removing removing) {
        if (removing != Removing::Readable && c->source) g_source_remove(c->source);
        if (removing != Removing::Timer && c->timer) g_source_remove(c->timer);
        ::close(c->fd);
        delete c;
    }

    void deliver(std::vector<std::string> argv, std::string cwd) {
        if (callback_) {
            callback_(std::move(argv), std::move(cwd));
        } else {
            pending_.emplace_back(std::move(argv), std::move(cwd));
        }
    }

    int lock_fd_;
    int listen_fd_;
    fs::path socket_path_;
    guint listen_source_ = 0;
    std::vector<Connection*> connections_;
    std::function<void(std::vector<std::string>, std::string)> callback_;
    std::deque<Launch> pending_;
};

// Runs the program unguarded when no safe place for the guard exists.
class NoGuard final : public InstanceGuard {
public:
    void on_second_launch(std::function<void(std::vector<std::string>, std::string)>) override {}
    void release() override {}
};

int listen_on(const fs::path& path) {
    sockaddr_un addr{};
    if (!fill_address(addr, path)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    ::unlink(path.c_str());  // left by an instance that did not end cleanly; we hold the lock
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<InstanceGuard> acquire_single_instance(const std::string& identifier,
                                                       const std::vector<std::string>& argv) {
    auto dir = guard_folder(identifier);
    if (!dir) return std::make_unique<NoGuard>();
    GuardPaths paths{*dir / (identifier + ".lock"), *dir / (identifier + ".sock")};

    int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::make_unique<NoGuard>();

    // The running instance may be between taking the lock and listening, or just ending: keep
    // trying both sides for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            int listen_fd = listen_on(paths.socket);
            if (listen_fd < 0) {
                ::close(lock_fd);
                return std::make_unique<NoGuard>();
            }
            return std::make_unique<SocketGuard>(lock_fd, listen_fd, paths.socket);
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(lock_fd);
            return std::make_unique<NoGuard>();
        }
        if (send_launch(paths.socket, argv)) {
            ::close(lock_fd);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "quillory: another instance holds %s but does not answer\n", paths.lock.c_str());
            ::close(lock_fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace quillory::shell

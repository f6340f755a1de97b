#include "atomic_install.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory::shell::updater {
namespace {

std::string os_error(int err) { return std::strerror(err); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the close error, which can carry a deferred write error.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Removes the temporary file unless the rename took it.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    for (char c : name.substr(prefix.size())) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string temp_prefix(const std::filesystem::path& real) {
    std::string leaf(".");
    leaf += real.filename().string();
    leaf += ".update-";
    return leaf;
}

}  // namespace

std::size_t remove_stale_install_files(const std::filesystem::path& real, std::chrono::seconds older_than) {
    const std::string prefix = temp_prefix(real);
    const std::filesystem::path folder = real.parent_path();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return 0;
    std::error_code ec;
    std::vector<std::string> names;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_temp_name(name, prefix)) names.push_back(std::move(name));
    }
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    for (const auto& name : names) {
        Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) continue;
        struct stat st{};
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        if (now - modified < older_than) continue;
        // A running install holds its lock until the rename; a killed one has let go.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named{};
        // Still the very file looked at, not one put in its place since.
        if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
            named.st_dev != st.st_dev)
            continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(target, ec);
    if (ec) return std::unexpected("cannot find the installed program " + target.string() + ": " + ec.message());
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0) return std::unexpected(real.string() + ": " + os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(real.string() + ": not a regular file");

    remove_stale_install_files(real);
    std::string tmpl = (real.parent_path() / (temp_prefix(real) + "XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected("cannot write next to " + real.string() + ": " + os_error(errno));
    TempFile temp(name.data());
    // Held until the rename, so another install never takes this file for a stale one.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);

    if (int err = write_all(fd.get(), bytes))
        return std::unexpected("cannot write " + temp.path() + ": " + os_error(err));
    // The owner too, when we may set it (an administrator updating another user's copy); before
    // the mode, since a change of owner clears set-id bits. Otherwise the file is ours already.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0 &&
        ::geteuid() == 0)
        return std::unexpected("cannot set the owner of " + temp.path() + ": " + os_error(errno));
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0)
        return std::unexpected("cannot set the mode of " + temp.path() + ": " + os_error(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected("cannot sync " + temp.path() + ": " + os_error(errno));
    if (int err = fd.close()) return std::unexpected("cannot write " + temp.path() + ": " + os_error(err));
    if (::rename(temp.path().c_str(), real.c_str()) != 0)
        return std::unexpected("cannot replace " + real.string() + ": " + os_error(errno));
    temp.keep();

    // The rename is done; syncing the folder only makes it durable sooner, so its failure is not reported.
    Fd dir(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace quillory::shell::updater

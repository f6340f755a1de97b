#include "atomic_install.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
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

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(target, ec);
    if (ec) return std::unexpected("cannot find the installed program " + target.string() + ": " + ec.message());
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0) return std::unexpected(real.string() + ": " + os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(real.string() + ": not a regular file");

    std::string leaf(".");
    leaf += real.filename().string();
    leaf += ".update-XXXXXX";
    std::string tmpl = (real.parent_path() / leaf).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected("cannot write next to " + real.string() + ": " + os_error(errno));
    TempFile temp(name.data());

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

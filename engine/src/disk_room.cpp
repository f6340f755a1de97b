#include "disk_room.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace quillory::engine {
namespace {

// The nearest existing ancestor of dir, made absolute so that "." is asked last.
std::filesystem::path existing_ancestor(std::filesystem::path dir, struct stat& st) {
    if (::stat(dir.c_str(), &st) == 0) return dir;  // the usual case: the archive folder is there
    std::error_code ec;
    if (const auto absolute = std::filesystem::absolute(dir, ec); !ec) dir = absolute;
    for (;;) {
        if (::stat(dir.c_str(), &st) == 0) return dir;
        if (!dir.has_relative_path()) return {};
        dir = dir.parent_path();
    }
}

// Unwritten reserved bytes per file system, for the whole process: free space is the machine's, not
// one ingest's.
struct Promises {
    std::uint64_t unwritten = 0;  // reserved and not yet written
    std::uint64_t in_flight = 0;  // of those, handed to write() now: maybe on disk already, maybe not
};
struct Ledger {
    std::mutex mutex;
    std::unordered_map<dev_t, Promises> by_device;
};
Ledger& ledger() {
    static Ledger l;
    return l;
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& dir, const ExtractLimits& limits) {
    return limits.free_space ? limits.free_space(dir) : system_free_space(dir);
}

// Room beyond keep_free and every promise; bytes in flight are taken as not yet on disk.
std::uint64_t room_left(std::uint64_t free, std::uint64_t keep_free, const Promises& p) {
    const unsigned __int128 have = static_cast<unsigned __int128>(free) + p.in_flight;
    const unsigned __int128 owed = static_cast<unsigned __int128>(keep_free) + p.unwritten;
    return have > owed ? static_cast<std::uint64_t>(std::min<unsigned __int128>(have - owed, UINT64_MAX)) : 0;
}

}  // namespace

std::optional<std::uint64_t> system_free_space(const std::filesystem::path& dir) {
    struct stat st {};
    const std::filesystem::path at = existing_ancestor(dir, st);
    struct statvfs fs {};
    if (at.empty() || ::statvfs(at.c_str(), &fs) != 0) return std::nullopt;
    const unsigned __int128 avail = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(avail, UINT64_MAX));
}

RoomReservation::RoomReservation(dev_t device, std::filesystem::path dir, std::uint64_t bytes,
                                 const ExtractLimits& limits)
    : device_(device), dir_(std::move(dir)), left_(bytes), limits_(&limits) {}

RoomReservation::RoomReservation(RoomReservation&& other) noexcept
    : device_(other.device_),
      dir_(std::move(other.dir_)),
      left_(other.left_),
      in_flight_(other.in_flight_),
      limits_(other.limits_) {
    other.left_ = 0;
    other.in_flight_ = 0;
}

RoomReservation::~RoomReservation() {
    if (left_ == 0) return;
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    Promises& p = l.by_device[device_];
    p.in_flight -= in_flight_;
    p.unwritten -= left_;
}

bool RoomReservation::advance(std::uint64_t done, std::uint64_t next) {
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    Promises& p = l.by_device[device_];
    done = std::min(done, left_);
    p.in_flight -= in_flight_;
    in_flight_ = 0;
    p.unwritten -= done;
    left_ -= done;
    // Asked under the lock, so the free bytes and the promises are seen at one moment. Before the first
    // step the reservation has just looked; after the last, the member is whole.
    if (done > 0 && next > 0) {
        const std::optional<std::uint64_t> free = free_space(dir_, *limits_);
        if (free && static_cast<unsigned __int128>(*free) + p.in_flight <
                        static_cast<unsigned __int128>(limits_->keep_free_bytes) + p.unwritten)
            return false;
    }
    in_flight_ = std::min(next, left_);
    p.in_flight += in_flight_;
    return true;
}

std::optional<RoomReservation> reserve_room(const std::filesystem::path& dir, std::uint64_t bytes,
                                            const ExtractLimits& limits) {
    struct stat st {};
    if (existing_ancestor(dir, st).empty()) return RoomReservation(0, dir, 0, limits);
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    const std::optional<std::uint64_t> free = free_space(dir, limits);
    if (!free) return RoomReservation(st.st_dev, dir, 0, limits);
    Promises& p = l.by_device[st.st_dev];
    if (bytes > room_left(*free, limits.keep_free_bytes, p)) return std::nullopt;
    p.unwritten += bytes;
    return RoomReservation(st.st_dev, dir, bytes, limits);
}

std::optional<std::uint64_t> unreserved_room(const std::filesystem::path& dir, const ExtractLimits& limits) {
    struct stat st {};
    if (existing_ancestor(dir, st).empty()) return std::nullopt;
    // Only a first guess, so the file system is asked without holding up the writers.
    const std::optional<std::uint64_t> free = free_space(dir, limits);
    if (!free) return std::nullopt;
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    const auto it = l.by_device.find(st.st_dev);
    return room_left(*free, limits.keep_free_bytes, it == l.by_device.end() ? Promises{} : it->second);
}

}  // namespace quillory::engine

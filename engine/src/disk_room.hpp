// Room on disk for extracted members, shared by every ingest of the process: a member's size is promised
// before it is written, so ingests running side by side cannot all count the same free bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "quillory/engine/intake.hpp"

namespace quillory::engine {

// Bytes free for an unprivileged writer where `dir` lies (its nearest existing ancestor asked); none
// when no ancestor can be asked.
std::optional<std::uint64_t> system_free_space(const std::filesystem::path& dir);

// A promise of room for one member, kept until it is written or dropped. While it lives, its unwritten
// bytes count against the free space of its file system for every other reservation of the process.
class RoomReservation {
public:
    RoomReservation(RoomReservation&& other) noexcept;
    RoomReservation(const RoomReservation&) = delete;
    RoomReservation& operator=(const RoomReservation&) = delete;
    RoomReservation& operator=(RoomReservation&&) = delete;
    ~RoomReservation();

    // Notes `done` more bytes written and `next` bytes about to be, and between two steps asks the file
    // system again: false when it now holds less free than the bytes kept free plus what every reservation
    // of the process still has to write. Bytes being written by others may already show on disk or not: they are given the
    // benefit of the doubt, so a check never fails for what a neighbour is writing at that moment.
    bool advance(std::uint64_t done, std::uint64_t next);

private:
    friend std::optional<RoomReservation> reserve_room(const std::filesystem::path&, std::uint64_t,
                                                       const ExtractLimits&);
    RoomReservation(dev_t device, std::filesystem::path dir, std::uint64_t bytes, const ExtractLimits& limits);

    dev_t device_;
    std::filesystem::path dir_;
    std::uint64_t left_;          // reserved and not yet written
    std::uint64_t in_flight_ = 0;  // of those, being written now
    const ExtractLimits* limits_;
};

// Reserves `bytes` for a member to be written below `dir`, or none when that would leave less than
// limits.keep_free_bytes free after every reservation of the process. A file system whose free space
// cannot be asked reserves nothing and refuses nothing.
std::optional<RoomReservation> reserve_room(const std::filesystem::path& dir, std::uint64_t bytes,
                                            const ExtractLimits& limits);

// What may still be reserved below `dir` now: free space less the bytes kept free and every reservation
// of the process; none when the free space cannot be asked.
std::optional<std::uint64_t> unreserved_room(const std::filesystem::path& dir, const ExtractLimits& limits);

}  // namespace quillory::engine

// ZIP archives written byte by byte, for shapes that no archive writer makes: central entries that share
// one local header, flags that do not match the name, members of a size only described.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

class HandZip {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::uint16_t kUtf8Flag = 1 << 11;

    // Writes a local header and the member's data: `head`, then `zeros` zero bytes, deflated unless
    // `stored`. Returns the member's index for point().
    std::size_t add(const std::string& name, const Bytes& head, std::uint64_t zeros = 0, bool stored = false,
                    std::uint16_t flags = 0) {
        Local l{data_.size(), name, static_cast<std::uint16_t>(stored ? 0 : 8), flags, 0, 0, 0};
        Bytes body;
        if (stored) {
            body = head;
            body.resize(head.size() + zeros, 0);
        } else {
            body = deflated(head, zeros);
        }
        l.crc = crc_of(head, zeros);
        l.size = static_cast<std::uint32_t>(head.size() + zeros);
        l.compressed = static_cast<std::uint32_t>(body.size());
        header(data_, l, false, name, flags);
        data_.insert(data_.end(), body.begin(), body.end());
        locals_.push_back(l);
        return locals_.size() - 1;
    }

    // A central entry for member `i`, under its own name and flags unless others are given.
    void point(std::size_t i, std::optional<std::string> name = {}, std::optional<std::uint16_t> flags = {},
               const std::string& comment = {}) {
        const Local& l = locals_.at(i);
        header(central_, l, true, name.value_or(l.name), flags.value_or(l.flags), comment);
        ++entries_;
    }

    // A central entry for member `i` of `other` as if its local header lay at `offset` of this archive.
    void point_into(std::uint64_t offset, const HandZip& other, std::size_t i) {
        Local l = other.locals_.at(i);
        l.offset = offset;
        header(central_, l, true, l.name, l.flags);
        ++entries_;
    }

    // The local headers and data written so far.
    const Bytes& locals() const { return data_; }
    // Where member `i`'s data starts.
    std::uint64_t data_start(std::size_t i) const { return locals_.at(i).offset + 30 + locals_.at(i).name.size(); }

    // Every member pointed at once, in the order added.
    HandZip& point_all() {
        for (std::size_t i = 0; i < locals_.size(); ++i) point(i);
        return *this;
    }

    Bytes finish() const {
        Bytes out = data_;
        out.insert(out.end(), central_.begin(), central_.end());
        put(out, 0x06054b50, 4);
        put(out, 0, 4);  // disks
        put(out, entries_, 2);
        put(out, entries_, 2);
        put(out, central_.size(), 4);
        put(out, data_.size(), 4);
        put(out, 0, 2);  // comment
        return out;
    }

private:
    struct Local {
        std::size_t offset;
        std::string name;
        std::uint16_t method, flags;
        std::uint32_t crc, size, compressed;
    };

    static void put(Bytes& b, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    static void header(Bytes& b, const Local& l, bool central, const std::string& name, std::uint16_t flags,
                       const std::string& comment = {}) {
        put(b, central ? 0x02014b50 : 0x04034b50, 4);
        if (central) put(b, 20, 2);  // made by
        put(b, 20, 2);               // needed to extract
        put(b, flags, 2);
        put(b, l.method, 2);
        put(b, 0, 4);  // time, date
        put(b, l.crc, 4);
        put(b, l.compressed, 4);
        put(b, l.size, 4);
        put(b, name.size(), 2);
        put(b, 0, 2);  // extra
        if (central) {
            put(b, comment.size(), 2);
            put(b, 0, 2 + 2 + 4);  // disk, internal and external attributes
            put(b, l.offset, 4);
        }
        b.insert(b.end(), name.begin(), name.end());
        if (central) b.insert(b.end(), comment.begin(), comment.end());
    }

    static std::uint32_t crc_of(const Bytes& head, std::uint64_t zeros) {
        uLong crc = crc32(0, head.data(), static_cast<uInt>(head.size()));
        const Bytes block(1 << 20, 0);
        for (std::uint64_t left = zeros; left > 0;) {
            const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, block.size()));
            crc = crc32(crc, block.data(), n);
            left -= n;
        }
        return static_cast<std::uint32_t>(crc);
    }

    // Raw deflate of head followed by the zeros, fed a block at a time.
    static Bytes deflated(const Bytes& head, std::uint64_t zeros) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        Bytes out;
        Bytes chunk(1 << 16);
        const Bytes block(1 << 20, 0);
        auto pump = [&](const std::uint8_t* in, std::size_t n, int flush) {
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = chunk.data();
                z.avail_out = static_cast<uInt>(chunk.size());
                deflate(&z, flush);
                out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
            } while (z.avail_out == 0);
        };
        pump(head.data(), head.size(), Z_NO_FLUSH);
        for (std::uint64_t left = zeros; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            pump(block.data(), n, Z_NO_FLUSH);
            left -= n;
        }
        pump(nullptr, 0, Z_FINISH);
        deflateEnd(&z);
        return out;
    }

    Bytes data_, central_;
    std::vector<Local> locals_;
    std::uint64_t entries_ = 0;
};

}  // namespace fixtures

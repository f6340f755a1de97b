// Content hash for the duplicate test: SipHash-1-3 with a zero key over (u64 LE length, content).
#include <bit>
#include <cstring>

#include "quillory/engine/intake.hpp"

namespace quillory::engine {
namespace {

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull;
    std::uint64_t v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull;
    std::uint64_t v3 = 0x7465646279746573ull;

    inline void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    inline void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

}  // namespace

std::uint64_t content_hash(std::span<const std::uint8_t> bytes) {
    SipState s;
    const std::uint64_t n = bytes.size();
    // The length prefix is exactly one block, so the content's blocks stay 8-byte aligned to the message.
    s.compress(n);
    const std::uint8_t* p = bytes.data();
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(p + i));

    std::uint64_t last = (n + 8) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i) last |= std::uint64_t{p[i]} << (8 * (i - whole));
    s.compress(last);

    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quillory::engine

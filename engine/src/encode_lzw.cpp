// LZW with a hashed dictionary; a generation stamp makes each table reset O(1).
#include "encode_lzw.hpp"

#include <vector>

namespace quillory::engine {
namespace {

// Open-addressed table keyed by (prefix, byte). Slots stamped with an older generation count as
// empty, so reset only bumps the counter. Fresh slots carry generation 0 while the counter starts
// at 1, so they begin empty.
class Dictionary {
public:
    Dictionary() : slots_(kSize) {}
    void reset() { ++generation_; }
    // Code for (prefix, byte), or -1.
    int find(std::uint32_t key) const {
        // The probe ends at the first slot not of the current generation. With at most 4096 live
        // entries in 16384 slots, such a slot always exists.
        for (std::uint32_t i = hash(key);; i = (i + 1) & (kSize - 1)) {
            const Slot& s = slots_[i];
            if (s.generation != generation_) return -1;
            if (s.key == key) return s.code;
        }
    }
    void add(std::uint32_t key, int code) {
        std::uint32_t i = hash(key);
        while (slots_[i].generation == generation_) i = (i + 1) & (kSize - 1);
        slots_[i] = {key, static_cast<std::uint32_t>(code), generation_};
    }
    // Prefix codes stay below 4096, so the key fits in 20 bits.
    static std::uint32_t make_key(int prefix, std::uint8_t byte) {
        return static_cast<std::uint32_t>(prefix) << 8 | byte;
    }

private:
    static constexpr std::uint32_t kSize = 1 << 14;  // at most 4096 live entries
    // Keeps the top 14 bits of the product, giving a slot in 0..16383.
    static std::uint32_t hash(std::uint32_t key) { return (key * 2654435761u) >> 18; }
    struct Slot {
        std::uint32_t key = 0;
        std::uint32_t code = 0;
        std::uint32_t generation = 0;
    };
    std::vector<Slot> slots_;
    std::uint32_t generation_ = 1;
};

class MsbWriter {
public:
    explicit MsbWriter(Bytes& out) : out_(out) {}
    // Most significant bit first: the new code enters at the low end and whole bytes leave from
    // the top. Since fewer than 8 bits are pending and a code is at most 12 bits, the accumulator
    // never holds more than 19 bits.
    void put(std::uint32_t code, int width) {
        acc_ = acc_ << width | code;
        bits_ += width;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
        }
        acc_ &= (1u << bits_) - 1;
    }
    void finish() {
        // Pads the last partial byte with zero bits at the low end.
        if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
        bits_ = 0;
    }

private:
    Bytes& out_;
    std::uint32_t acc_ = 0;
    int bits_ = 0;
};

class LsbBlockWriter {
public:
    explicit LsbBlockWriter(Bytes& out) : out_(out) {}
    // Least significant bit first, as GIF packs codes: the new code sits above the pending bits,
    // and bytes leave from the bottom.
    void put(std::uint32_t code, int width) {
        acc_ |= code << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            byte(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    // Writes the last partial byte, then the last short sub-block, then the zero-length block that
    // ends the data.
    void finish() {
        if (bits_ > 0) byte(static_cast<std::uint8_t>(acc_));
        if (fill_ > 0) flush_block();
        out_.push_back(0);
    }

private:
    void byte(std::uint8_t b) {
        block_[fill_++] = b;
        // A GIF data sub-block holds at most 255 bytes and is preceded by its length.
        if (fill_ == 255) flush_block();
    }
    void flush_block() {
        out_.push_back(static_cast<std::uint8_t>(fill_));
        out_.insert(out_.end(), block_, block_ + fill_);
        fill_ = 0;
    }
    Bytes& out_;
    std::uint32_t acc_ = 0;
    int bits_ = 0;
    std::uint8_t block_[255];
    int fill_ = 0;
};

// Greedy longest matches over data (not empty). Each code that ends a match goes to emit(code, key),
// key being the entry the reader adds next; emit writes it and grows or restarts the table in the
// format's way. Returns the code still pending at the end.
template <typename Emit>
int longest_matches(std::span<const std::uint8_t> data, const Dictionary& dict, Emit&& emit) {
    // The first byte is its own code. The match grows while (prefix, next byte) is in the table.
    // For example, "aaa" emits 'a' and adds 258 for "aa", then matches "aa" and returns 258.
    int prefix = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) {
        const std::uint8_t c = data[i];
        const std::uint32_t key = Dictionary::make_key(prefix, c);
        const int code = dict.find(key);
        if (code >= 0) {
            prefix = code;
            continue;
        }
        emit(prefix, key);
        prefix = c;
    }
    return prefix;
}

}  // namespace

void lzw_tiff(std::span<const std::uint8_t> data, Bytes& out) {
    // TIFF fixes Clear at 256 and end-of-information at 257, with new codes from 258.
    constexpr int kClear = 256, kEoi = 257, kFirst = 258;
    MsbWriter w(out);
    Dictionary dict;
    int width = 9;
    int next = kFirst;
    w.put(kClear, width);
    if (data.empty()) {
        w.put(kEoi, width);
        w.finish();
        return;
    }
    const int last = longest_matches(data, dict, [&](int code, std::uint32_t key) {
        w.put(static_cast<std::uint32_t>(code), width);
        dict.add(key, next++);
        // Starting over at 4094 means the Clear is written at 12 bits. Width grows one code
        // earlier than in GIF: once next exceeds 2^width-1, so adding code 511 switches to 10
        // bits.
        if (next == 4094) {  // table full: start over
            w.put(kClear, width);
            dict.reset();
            next = kFirst;
            width = 9;
        } else if (next > (1 << width) - 1) {
            ++width;
        }
    });
    w.put(static_cast<std::uint32_t>(last), width);
    // The reader adds one more entry after the last code; follow its width.
    if (++next > (1 << width) - 1 && width < 12) ++width;
    w.put(kEoi, width);
    w.finish();
}

void lzw_gif(std::span<const std::uint8_t> indices, int min_code_size, Bytes& out) {
    // For example, a minimum code size of 8 gives Clear 256, end-of-information 257 and new codes
    // from 258. Codes start one bit wider than the minimum code size.
    const int clear = 1 << min_code_size, eoi = clear + 1, first = clear + 2;
    out.push_back(static_cast<std::uint8_t>(min_code_size));
    LsbBlockWriter w(out);
    Dictionary dict;
    int width = min_code_size + 1;
    int next = first;
    w.put(static_cast<std::uint32_t>(clear), width);
    if (indices.empty()) {
        w.put(static_cast<std::uint32_t>(eoi), width);
        w.finish();
        return;
    }
    const int last = longest_matches(indices, dict, [&](int code, std::uint32_t key) {
        w.put(static_cast<std::uint32_t>(code), width);
        // Width grows once next exceeds 2^width. For example, with minimum code size 2, width goes
        // from 3 to 4 when next becomes 9. At 4096, no entry is added and a Clear is written at 12
        // bits instead.
        if (next < 4096) {
            dict.add(key, next++);
            if (next > (1 << width) && width < 12) ++width;
        } else {  // table full: start over
            w.put(static_cast<std::uint32_t>(clear), width);
            dict.reset();
            next = first;
            width = min_code_size + 1;
        }
    });
    w.put(static_cast<std::uint32_t>(last), width);
    // Follows the reader's extra entry only while the table is not full, as in the emit step.
    if (next < 4096 && ++next > (1 << width) && width < 12) ++width;
    w.put(static_cast<std::uint32_t>(eoi), width);
    w.finish();
}

}  // namespace quillory::engine

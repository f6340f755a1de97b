/*
 * Tests the byte format that carries an argument list and a working folder. Encoding then decoding
 * must give back any list exactly, including empty strings, embedded NUL bytes and non-ASCII text.
 * Decoding must refuse every proper prefix, trailing bytes, a wrong magic, and counts or lengths
 * the data cannot hold. InstanceMessageReader is the piecewise form: fed pieces of any size, it
 * reports Partial until the last byte and Whole at the end. It reports Malformed as soon as the
 * data can no longer become a message or would pass max_instance_message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/instance_message.hpp"

using namespace quillory::shell;

// The explicit length of 10 keeps the NUL inside the string rather than ending it there.
TEST(InstanceMessage, RoundTripsArgumentsExactly) {
    const std::vector<std::vector<std::string>> argvs = {
        {},
        {"/usr/bin/quillory"},
        {"/usr/bin/quillory", "", "-x", "a b", std::string("nul\0inside", 10), "zoë/ünïcode"},
    };
    for (const auto& argv : argvs) {
        auto msg = decode_instance_message(encode_instance_message(argv, "/home/ann/Pictures"));
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->argv, argv);
        EXPECT_EQ(msg->cwd, "/home/ann/Pictures");
    }
}

TEST(InstanceMessage, PartialAndMalformedDataIsNotAMessage) {
    const std::string whole = encode_instance_message({"/usr/bin/quillory", "photo.jpg"}, "/tmp");
    // Every prefix from zero bytes up to one byte short must be refused, so a message cut off
    // anywhere is never accepted.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(decode_instance_message(whole.substr(0, n))) << "prefix of " << n << " bytes";
    }
    EXPECT_FALSE(decode_instance_message(whole + "x")) << "trailing bytes";

    std::string bad_magic = whole;
    // Spoiling only the first byte of the magic "QLI1" is enough.
    bad_magic[0] = 'X';
    EXPECT_FALSE(decode_instance_message(bad_magic));

    // A count far beyond what the data can hold is refused before anything is reserved for it.
    std::string huge = "QLI1";
    huge += std::string("\xff\xff\xff\x7f", 4);
    huge += std::string(8, '\0');
    EXPECT_FALSE(decode_instance_message(huge));

    // A string length that runs past the end.
    std::string long_len = "QLI1";
    long_len += std::string("\x01\x00\x00\x00", 4);
    long_len += std::string("\xff\xff\x00\x00", 4);
    long_len += "abc";
    EXPECT_FALSE(decode_instance_message(long_len));
}

TEST(InstanceMessageReader, ReadsAMessageInAnyPiecesAndRefusesWhatCannotBeOne) {
    using State = InstanceMessageReader::State;
    // The 40000-byte argument makes pieces of 1, 3 and 16384 bytes split a string across appends.
    const std::vector<std::string> argv = {"/usr/bin/quillory", "a.jpg", "", std::string(40000, 'p')};
    const std::string whole = encode_instance_message(argv, "/home/ann");
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16384}, whole.size()}) {
        SCOPED_TRACE(piece);
        InstanceMessageReader reader;
        for (std::size_t at = 0; at < whole.size(); at += piece) {
            const State s = reader.append(std::string_view(whole).substr(at, piece));
            // Only the append that reaches the end may report Whole; substr clamps the last piece,
            // so it can be shorter than piece.
            EXPECT_EQ(s, at + piece >= whole.size() ? State::Whole : State::Partial) << "at " << at;
        }
        auto msg = reader.message();
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->argv, argv);
        EXPECT_EQ(msg->cwd, "/home/ann");
        // After Malformed, message() gives nothing, even though a whole message had been read
        // before.
        EXPECT_EQ(reader.append("x"), State::Malformed) << "nothing may follow a whole message";
        EXPECT_FALSE(reader.message());
    }

    // Writes v least significant byte first, the order of the hand-built headers above.
    auto u32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    struct Case {
        const char* name;
        std::string data;
        State expected;
    };
    const Case cases[] = {
        {"wrong first byte, told at once", "X", State::Malformed},
        {"wrong magic", "QLX1" + u32(1), State::Malformed},
        {"no strings", "QLI1" + u32(0), State::Malformed},
        {"more strings than could fit", "QLI1" + u32(0xFFFFFFFF), State::Malformed},
        {"a string longer than any message", "QLI1" + u32(1) + u32(0xFFFFFF00), State::Malformed},
        {"strings adding up past the bound", "QLI1" + u32(2) + u32(5u << 20) + std::string(5u << 20, 'a') + u32(4u << 20),
         State::Malformed},
        {"trailing bytes", whole + "x", State::Malformed},
        {"header only", "QLI1" + u32(2), State::Partial},
        {"string cut short", "QLI1" + u32(1) + u32(10) + "abc", State::Partial},
    };
    // Each case uses a fresh reader and one append; none of them, Partial ones included, may yield
    // a message.
    for (const auto& c : cases) {
        InstanceMessageReader reader;
        EXPECT_EQ(reader.append(c.data), c.expected) << c.name;
        EXPECT_FALSE(reader.message()) << c.name;
    }

    // Past the size bound nothing more is kept.
    InstanceMessageReader big;
    // A single string of max_instance_message bytes is refused from its header alone, before any
    // of its bytes arrive.
    const std::string header = "QLI1" + u32(1) + u32(max_instance_message);
    EXPECT_EQ(big.append(header), State::Malformed);
    InstanceMessageReader many;
    EXPECT_EQ(many.append("QLI1" + u32(2) + u32(0)), State::Partial);
    // A first empty string followed by max_instance_message bytes passes the bound, so the reader
    // refuses it instead of buffering the bytes.
    EXPECT_EQ(many.append(std::string(max_instance_message, '\0')), State::Malformed);
}

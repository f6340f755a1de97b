#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/instance_message.hpp"

using namespace quillory::shell;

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
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(decode_instance_message(whole.substr(0, n))) << "prefix of " << n << " bytes";
    }
    EXPECT_FALSE(decode_instance_message(whole + "x")) << "trailing bytes";

    std::string bad_magic = whole;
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

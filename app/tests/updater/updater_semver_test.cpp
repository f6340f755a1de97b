/*
 * Checks parse_semver and compare_semver against Semantic Versioning precedence: numeric cores,
 * pre-release identifiers compared field by field, build metadata ignored, and an optional leading
 * "v". It also checks that malformed texts are refused and that the parsed fields hold the largest
 * 64-bit major number.
 */
#include <gtest/gtest.h>

#include "shell/updater/semver.hpp"

using namespace quillory::shell::updater;

namespace {

// Collapses any sign-valued result to -1, 0 or 1. Both texts must parse, since the results are
// dereferenced without a check.
int order(const char* a, const char* b) {
    auto c = compare_semver(*parse_semver(a), *parse_semver(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(UpdaterSemver, PrecedenceFollowsSemanticVersioning) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"0.1.5", "0.1.5", 0},
        {"0.1.6", "0.1.5", 1},
        {"0.2.0", "0.1.99", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.1.10", "0.1.9", 1},               // numeric, not text order
        {"0.2.0-beta.1", "0.2.0", -1},        // a pre-release is lower than its release
        {"0.2.0-beta.1", "0.1.5", 1},         // but above older releases
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, // fewer identifiers first
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},  // no overflow
        {"1.0.0+build.5", "1.0.0+build.1", 0},  // build metadata is ignored
        {"v0.2.0", "0.2.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must negate the result, which checks that the comparison is
        // antisymmetric.
        EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(UpdaterSemver, RejectsMalformedVersions) {
    const char* bad[] = {"",        "0.1",     "0.1.5.1", "01.1.5",  "0.1.5-",   "0.1.5-01", "0.1.5-a..b",
                         "0.1.5+",  "0.1.x",   " 0.1.5",  "0.1.5 ",  "-0.1.5",   "0.1.5-é",  "vv0.1.5",
                         "18446744073709551616.0.0"};
    for (const char* text : bad) EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    auto big = parse_semver("18446744073709551615.0.0-0.rc-1+exp.sha.5114f85");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->major, UINT64_MAX);
    // The pre-release splits on dots and keeps hyphens inside an identifier; the
    // "+exp.sha.5114f85" build metadata is not stored in pre.
    EXPECT_EQ(big->pre, (std::vector<std::string>{"0", "rc-1"}));
}

}  // namespace

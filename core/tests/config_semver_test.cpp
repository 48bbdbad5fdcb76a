/*
 * Checks parse_semver against the semantic versioning grammar: three numeric parts without leading
 * zeros that fit 64 bits, then optional pre-release and build identifiers. Every valid case must
 * split into its five fields and be written back by to_string exactly as given, so the parser
 * never normalises. Every invalid case, including stray spaces, a prefix and an embedded NUL, must
 * give an empty optional.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

struct ValidCase {
    const char* text;
    std::uint64_t major, minor, patch;
    // Pre-release and build text are stored without the '-' or '+' that introduce them.
    const char* pre;
    const char* build;
};

TEST(SemVer, ParsesValidVersionsAndWritesThemBack) {
    const ValidCase cases[] = {
        {"0.9.9-beta.5", 0, 9, 9, "beta.5", ""},
        {"0.0.0", 0, 0, 0, "", ""},
        {"1.2.3", 1, 2, 3, "", ""},
        {"10.20.30", 10, 20, 30, "", ""},
        {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
        {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
        {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
        {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
        {"1.0.0-0a.01a", 1, 0, 0, "0a.01a", ""},  // alphanumeric ids may start with 0
        {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
        {"1.0.0+001", 1, 0, 0, "", "001"},  // build identifiers may have leading zeros
        {"1.0.0-rc.1+build-1.2", 1, 0, 0, "rc.1", "build-1.2"},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
    };
    for (const ValidCase& c : cases) {
        const auto v = parse_semver(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
        // The round trip proves leading zeros in build ids and alphanumeric ids are kept as
        // written.
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(SemVer, RefusesInvalidVersions) {
    // Refusals cover missing or extra parts, leading zeros in numbers, empty identifiers,
    // characters outside letters, digits and hyphen, a second '+', surrounding text, and overflow.
    const char* cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-01",        // numeric pre-release id with a leading zero
        "1.2.3-beta.05",
        "1.2.3-beta..1",   // empty identifier
        "1.2.3-.beta",
        "1.2.3-beta.",
        "1.2.3+build..1",
        "1.2.3+a+b",
        "1.2.3-be_ta",
        "1.2.3-béta",
        "1.2.3 ",
        " 1.2.3",
        "v1.2.3",
        "-1.2.3",
        "1.-2.3",
        "1.2.x",
        "1..3",
        "18446744073709551616.0.0",  // does not fit 64 bits
    };
    for (const char* text : cases) EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
    // The view's length includes a trailing NUL, so the parser must read the whole view rather
    // than stop at the first NUL.
    EXPECT_FALSE(parse_semver(std::string_view("1.2.3\0", 6)).has_value());
}

}  // namespace
}  // namespace tamsel

/*
 * Checks that canonical_json::is_written_form accepts exactly the compact, key-sorted JSON text
 * that the strict_json writer produces, and nothing else. Each accepted case is parsed with
 * strict_json::parse and dumped again, so the recogniser and the writer must agree byte for byte.
 * The second argument limits nesting depth, and an optional callback receives each top-level
 * member.
 */
#include "util/canonical_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "util/strict_json.h"

namespace tamsel {
namespace {

TEST(CanonicalJson, TheWriterFormIsRecognisedAndNothingElse) {
    // Each case pairs a text with the expected verdict; refusals cover white space, unsorted or
    // repeated keys, escapes or number forms the writer would not emit, an integer too wide for 64
    // bits, bad UTF-8, truncated input and empty input.
    const std::pair<std::string, bool> cases[] = {
        {R"({"a":[1,-2,18446744073709551615,-9223372036854775808,0.5,100.0,1e+20,true,false,null],"b":{}})", true},
        {R"({"a\"b":"\\\b\f\n\r\t\u0001\u001f)" "\x7f" R"(è€😀/"})", true},
        {R"(["\u007f"])", false},
        {R"({"":1,"A":2,"a":3,"b":4,"è":5})", true},
        {"[]", true},
        {"\"testo\"", true},
        {R"({"b":1,"a":2})", false},          // keys out of order
        {R"({"a":1,"a":2})", false},          // a key twice
        {R"({"a": 1})", false},               // white space
        {"[1] ", false},
        {R"(["\/"])", false},                 // an escape the writer never writes
        {R"(["\u0041"])", false},
        {R"(["\u000a"])", false},
        {R"(["\u001F"])", false},
        {"[-0]", false},
        {"[1E5]", false},
        {"[1.50]", false},
        {"[18446744073709551616]", false},    // beyond 64 bits: a double
        {"[1e400]", false},
        {"[\"\xff\"]", false},
        {"[\"a\x01\"]", false},
        {"[tru]", false},
        {"{\"a\":1", false},
        {"", false},
    };
    // A false positive shows up twice: here, and again as a round trip that does not reproduce the
    // text.
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(canonical_json::is_written_form(text, 128), written) << text;
        // What is recognised is exactly what the writer gives back.
        if (written) {
            // Only accepted texts are parsed, since refused ones may not be JSON at all.
            auto value = strict_json::parse(text);
            ASSERT_TRUE(value.ok()) << text;
            EXPECT_EQ(value->dump(), text);
        }
    }
    // The limit counts open brackets and allows exactly that many: 128 nested arrays pass, 129 are
    // refused.
    EXPECT_TRUE(canonical_json::is_written_form(std::string(128, '[') + std::string(128, ']'), 128));
    EXPECT_FALSE(canonical_json::is_written_form(std::string(129, '[') + std::string(129, ']'), 128));
}

TEST(CanonicalJson, TopLevelMembersSeenWithTheirValuesText) {
    std::map<std::string, std::string> seen;
    // The callback gets each top-level key with its escapes resolved, so "a\"" arrives as a", and
    // the raw text of its value.
    ASSERT_TRUE(canonical_json::is_written_form(R"({"a\"":{"x":[1]},"b":"c","d":[]})", 128,
                                                [&](std::string_view key, std::string_view value) {
                                                    seen[std::string(key)] = std::string(value);
                                                }));
    // Nested members such as "x" are not reported, string values keep their quotes, and an empty
    // array comes through as "[]".
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"a\"", R"({"x":[1]})"}, {"b", "\"c\""}, {"d", "[]"}}));
}

}  // namespace
}  // namespace tamsel

/*
 * These tests check a strict JSON reader. read_record checks a text against a RecordShape, a named
 * list of field rules each with a kind, and returns the values in rule order whatever the key
 * order in the text. Unknown keys are skipped, but duplicates are refused even inside them. Each
 * refusal names the fault and, where checked, its line and column. The generic parse bounds
 * nesting depth and refuses duplicate keys unless asked to keep the last value.
 */
#include "util/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel {
namespace {

using strict_json::FieldKind;
using strict_json::FieldRule;
using strict_json::RecordShape;

constexpr FieldRule kFields[] = {
    {"schemaVersion", FieldKind::u32},
    {"name", FieldKind::string},
    {"bytes", FieldKind::u64},
};
// The name struct Sample shows up in type errors. The third argument, true, lets a positional
// array stand in for the object.
const RecordShape kShape{"struct Sample", kFields};
const RecordShape kShapeOrArray{"struct Sample", kFields, true};

TEST(StrictJson, RecordsReadWithEveryKeyOnceAndOthersIgnored) {
    // These texts are accepted: the largest u64 and u32, unknown keys holding nested values, an
    // empty name, and trailing blanks.
    const char* good[] = {
        R"({"schemaVersion": 1, "name": "x", "bytes": 18446744073709551615})",
        "{\n  \"bytes\": 0,\n  \"name\": \"\\u00e8\\ud83d\\ude00\",\n  \"schemaVersion\": 4294967295\n}\n\t ",
        R"({"extra": {"deep": [1, 2, {"k": null}]}, "schemaVersion": 1, "name": "", "bytes": 2, "other": 1.5e3})",
    };
    for (const char* text : good) {
        auto r = strict_json::read_record(text, kShape);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error();
        ASSERT_EQ(r->size(), 3u);
        EXPECT_TRUE((*r)[1].is_string());
    }
    auto r = strict_json::read_record(good[1], kShape);
    // Escapes, including a surrogate pair, come out as UTF-8 bytes. Index 0 is schemaVersion
    // because it is first in kFields.
    EXPECT_EQ((*r)[1].get<std::string>(), "\xC3\xA8\xF0\x9F\x98\x80");
    EXPECT_EQ((*r)[0].get<std::uint32_t>(), 4294967295u);
}

TEST(StrictJson, RefusalsNameTheFaultAndWhere) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"schemaVersion": 1, "name": "x"})", "missing field `bytes` at line 1"},
        {R"({"schemaVersion": 1, "name": "x", "name": "y", "bytes": 1})", "duplicate field `name` at line 1"},
        {R"({"x": 1, "schemaVersion": 1, "name": "x", "x": 2, "bytes": 1})", "duplicate field `x`"},
        {R"({"schemaVersion": 1, "name": "x", "bytes": 1, "n": {"a": 1, "a": 2}})", "duplicate field `a`"},
        {R"({"schemaVersion": 4294967296, "name": "x", "bytes": 1})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"schemaVersion": -1, "name": "x", "bytes": 1})", "invalid value: integer `-1`, expected u32"},
        {R"({"schemaVersion": 1.0, "name": "x", "bytes": 1})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"schemaVersion": "1", "name": "x", "bytes": 1})", "invalid type: string \"1\", expected u32"},
        {R"({"schemaVersion": 1, "name": null, "bytes": 1})", "invalid type: null, expected a string"},
        {R"({"schemaVersion": 1, "name": "x", "bytes": 1} x)", "trailing characters"},
        {R"({"schemaVersion": 1, "name": "x", "bytes": 1}{})", "trailing characters"},
        {R"({"schemaVersion": 1, "name": "x", "bytes": 1)", "EOF while parsing an object"},
        {R"({"schemaVersion": 1, "name": "x", "bytes": 01})", "invalid number"},
        {R"({"schemaVersion": 1, "name": "x\ud800", "bytes": 1})", "lone leading surrogate"},
        {"{\"schemaVersion\": 1, \"name\": \"a\nb\", \"bytes\": 1}", "control character"},
        {"{\"schemaVersion\": 1, \"name\": \"\xC3\", \"bytes\": 1}", "invalid unicode code point"},
        {R"({'schemaVersion': 1})", "key must be a string"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected struct Sample"},
        {R"([1, "x", 2])", "invalid type: sequence, expected struct Sample"},
        {"{\n\"schemaVersion\": 1,\n\"name\": \"x\"\n}", "missing field `bytes` at line 4 column"},
    };
    for (const auto& [text, expected] : cases) {
        auto r = strict_json::read_record(text, kShape);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find(expected), std::string::npos) << text << " -> " << r.error();
    }
}

// The array must hold exactly three values, in rule order and with the right kinds. Two values
// give a length error, and four, or a string first, fail too.
TEST(StrictJson, AnArrayOfTheValuesInOrderWhenTheShapeAcceptsIt) {
    EXPECT_TRUE(strict_json::read_record(R"([1, "x", 2])", kShapeOrArray).ok());
    auto short_list = strict_json::read_record(R"([1, "x"])", kShapeOrArray);
    ASSERT_FALSE(short_list.ok());
    EXPECT_NE(short_list.error().find("invalid length 2, expected struct Sample with 3 elements"), std::string::npos);
    EXPECT_FALSE(strict_json::read_record(R"([1, "x", 2, 3])", kShapeOrArray).ok());
    EXPECT_FALSE(strict_json::read_record(R"(["x", 1, 2])", kShapeOrArray).ok());
}

// 200 nested arrays pass the default limit and 100 stay within it. Depth inside an ignored field
// counts as well.
TEST(StrictJson, DepthIsBounded) {
    std::string deep = std::string(200, '[') + std::string(200, ']');
    auto r = strict_json::parse(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
    EXPECT_TRUE(strict_json::parse(std::string(100, '[') + std::string(100, ']')).ok());
    std::string record = R"({"schemaVersion": 1, "name": "x", "bytes": 1, "n": )" + deep + "}";
    EXPECT_FALSE(strict_json::read_record(record, kShape).ok());
    // The whole parse is bounded, so an unbounded input cannot exhaust the stack.
    EXPECT_FALSE(strict_json::parse(std::string(1 << 20, '[')).ok());
}

TEST(StrictJson, GenericValues) {
    // Escapes, negative integers and exponent numbers are read. The malformed list covers
    // truncated literals, trailing commas, missing separators and colons, a bare minus, missing
    // digits after a point or exponent, and an unknown escape.
    auto v = strict_json::parse(R"( {"b": [true, false, null], "a": -12, "c": 1e2, "d": "\/\"\\\b\f\n\r\t"} )");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ((*v)["a"].get<std::int64_t>(), -12);
    EXPECT_DOUBLE_EQ((*v)["c"].get<double>(), 100.0);
    EXPECT_EQ((*v)["d"].get<std::string>(), "/\"\\\b\f\n\r\t");
    const char* bad[] = {"tru", "[1,]", "{\"a\":1,}", "[1 2]", "-", "1.", "1e", "\"\\x\"", "nul", "{\"a\" 1}"};
    for (const char* text : bad) EXPECT_FALSE(strict_json::parse(text).ok()) << text;
}

TEST(StrictJson, DuplicateKeysRefusedOrLastValueKept) {
    const char* text = R"({"a": 1, "n": {"k": "x", "k": [2]}, "a": {"b": 3}})";
    EXPECT_FALSE(strict_json::parse(text).ok());
    // With keep_last, a later key replaces the earlier value at the top level and inside nested
    // objects.
    auto v = strict_json::parse(text, strict_json::kDefaultMaxDepth, strict_json::DuplicateKeys::keep_last);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->dump(), R"({"a":{"b":3},"n":{"k":[2]}})");
    // Plain runs, escapes and multi-byte characters side by side in one string.
    auto s = strict_json::parse(R"("ab\"c\u00e8d\u00e9 fine")");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->get<std::string>(), "ab\"c\xC3\xA8" "d\xC3\xA9 fine");
}

}  // namespace
}  // namespace tamsel

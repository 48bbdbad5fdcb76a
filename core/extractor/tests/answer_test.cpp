/*
 * Checks that answer_json and error_answer_json give JSON a strict parser accepts, each string
 * passed through clean_text, and that an answer over a byte limit is shortened and stays
 * parseable.
 */
#include <gtest/gtest.h>

#include "support.h"

namespace qv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(AnswerJson, EveryTextComesBackAsTheSameValidUtf8) {
    std::string controls;
    // All 32 C0 controls, which must come back escaped.
    for (char c = 0; c < 0x20; ++c) controls += c;
    const std::vector<std::string> texts = {
        "quote \" backslash \\ slash /", controls + "\x7F", "àèé € 😀 «»",
        "bad \xFF byte",                 "cut \xE2\x82",   "surrogate \xED\xA0\x80 overlong \xC0\xAF", ""};
    Extraction ex;
    ex.format = "csv";
    Table table;
    table.id = "t";
    table.method = "delimited_text";
    table.origin = json{{"type", "sheet"}, {"sheet", "Foglio \xFF"}};
    table.rows = {texts};
    ex.tables.push_back(table);
    for (const std::string& t : texts) ex.texts.push_back({t, json{{"type", "page"}, {"page", 1}}});
    ex.issues.push_back({"code", "info", "message \x01 \xFF"});
    const std::string name = "nome \"strano\" \xFF.csv";

    const auto a = nlohmann::json::parse(answer_json(ex, name, "0"));  // strict: valid UTF-8, escaped controls
    EXPECT_EQ(a["filename"], clean_text(name));
    // The stray byte in the sheet name becomes U+FFFD.
    EXPECT_EQ(a["tables"][0]["origin"]["sheet"], "Foglio \uFFFD");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(a["tables"][0]["rows"][0][i], clean_text(texts[i])) << i;
        EXPECT_EQ(a["texts"][i]["content"], clean_text(texts[i])) << i;
    }
    EXPECT_EQ(a["issues"][0]["message"], clean_text("message \x01 \xFF"));

    // The format passes unchanged, quote included; parsing proves it was escaped.
    const auto e = nlohmann::json::parse(error_answer_json("c\"sv", name, "0", "damaged", "rotto \xFF"));
    EXPECT_EQ(e["format"], "c\"sv");
    EXPECT_EQ(e["issues"][0]["message"], "rotto \uFFFD");
}

TEST(AnswerJson, AnAnswerOverTheLimitIsShortenedAndStaysValid) {
    Extraction big;
    big.format = "csv";
    Table table;
    table.id = "t";
    table.rows.assign(1000, std::vector<std::string>(10, std::string(100, 'x')));
    table.rows[0][0] = "Intestazione";
    big.tables.push_back(table);
    big.texts.push_back({std::string(50'000, 'y'), json::object()});

    struct Case {
        std::size_t limit;
        std::size_t rows_left;  // 0: no table left
    };
    // 1 MB of cells: halved until they fit, the header row kept; a limit
    // that nothing fits in leaves an answer with nothing to shorten.
    for (const Case& c : {Case{200'000, 125}, Case{30'000, 15}, Case{100, 0}}) {
        const std::string out = answer_json(big, "b.csv", "0", c.limit);
        const auto a = nlohmann::json::parse(out);
        EXPECT_EQ(test::issue_codes(a["issues"]), (std::vector<std::string>{"answer_truncated"}));
        if (c.rows_left == 0) {
            EXPECT_TRUE(a["tables"].empty());
            EXPECT_TRUE(a["texts"].empty());
            continue;
        }
        // Only answers that keep content must fit the limit.
        EXPECT_LE(out.size(), c.limit);
        ASSERT_EQ(a["tables"].size(), 1u);
        EXPECT_EQ(a["tables"][0]["rows"].size(), c.rows_left);
        EXPECT_EQ(a["tables"][0]["rows"][0][0], "Intestazione");
        EXPECT_EQ(a["tables"][0]["issues"].back()["code"], "table_truncated");
    }
}

}  // namespace
}  // namespace qv

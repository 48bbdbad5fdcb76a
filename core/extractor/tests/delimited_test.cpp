/*
 * Tests delimited text end to end through answer_for, and directly through extract_delimited,
 * detect_delimiter and grid_budget. Cases cover fixtures in several encodings and separators,
 * separator choice, quoting and line ends, header choice, empty input and the row, column and cell
 * limits.
 */
#include <gtest/gtest.h>

#include "delimited.h"
#include "support.h"

namespace qv {
namespace {

using test::answer_for;
using test::rows_of;
using Rows = std::vector<std::vector<std::string>>;

// One fixture: its separator as origin shows it, header flag, rows and document-level issue codes.
struct DelimitedCase {
    const char* fixture;
    const char* delimiter;
    bool header;
    Rows rows;
    std::vector<std::string> document_issues;
};

TEST(Delimited, FixturesGiveOneTableWithTheirDelimiterAndText) {
    const std::vector<DelimitedCase> cases = {
        {"punto-e-virgola.csv", ";", true,
         {{"Nome", "Descrizione", "Importo"},
          {"Rossi", "Vendita; all'ingrosso", "1.200,50"},
          {"Bianchi", "Riga uno\r\nriga due", "300"},
          {"Verdi", "Dice \"ciao\"", "15"}},
         {}},
        {"bom.csv", ",", true, {{"Città", "Abitanti"}, {"Torino", "848000"}, {"Bari", "316000"}}, {}},
        {"windows-1252.csv", ";", true, {{"Città", "Prezzo €"}, {"Forlì", "10"}, {"Cantù", "12"}},
         {"encoding_windows1252"}},
        {"valori.tsv", "\t", true, {{"Codice", "Prodotto", "Prezzo"}, {"A1", "Pane", "2,10"}, {"B2", "Latte", "1,35"}}, {}},
        {"utf16.csv", "|", true, {{"Nome", "Età"}, {"Anna", "34"}, {"Luca", "41"}}, {}},
    };
    for (const DelimitedCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = test::fixture(c.fixture);
        const auto a = answer_for(c.fixture, bytes);
        test::expect_accepted(a, c.fixture, bytes);
        ASSERT_EQ(a["tables"].size(), 1u);
        const auto& t = a["tables"][0];
        EXPECT_EQ(t["method"], "delimited_text");
        EXPECT_EQ(t["origin"]["delimiter"], c.delimiter);
        EXPECT_EQ(t["origin"]["row_start"], 1);
        EXPECT_EQ(t["header"], c.header);
        EXPECT_EQ(rows_of(t), c.rows);
        // Only the Windows-1252 fixture reports its encoding; a BOM or UTF-16 input raises no
        // issue.
        EXPECT_EQ(test::issue_codes(a["issues"]), c.document_issues);
    }
}

TEST(Delimited, DetectsTheSeparatorThatSplitsConsistently) {
    const std::vector<std::pair<std::string, char>> cases = {
        {"a;b;c\n1;2;3\n", ';'},
        {"a,b\n1,2\n3,4\n", ','},
        {"a\tb\n1\t2\n", '\t'},
        {"a|b|c\n1|2|3\n", '|'},
        // Commas inside the fields do not outvote the real separator.
        {"nome;nota\nRossi;\"a, b, c, d\"\nBianchi;e, f, g\n", ';'},
        // A decimal comma in a semicolon file.
        {"x;y\n1,5;2,5\n3,5;4,5\n", ';'},
        {"una sola colonna\nseconda riga\n", ','},
    };
    // The last case has no separator at all, and comma is expected.
    for (const auto& [text, expected] : cases) EXPECT_EQ(detect_delimiter(text), expected) << text;
}

TEST(Delimited, ReadsQuotesLineEndsAndBlankLinesAsWritten) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        // CR alone ends lines too; blank lines are not rows.
        {"a,b\r1,2\r\r3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        // A quote inside an unquoted field is a character.
        {"a,b\n5\" pollici,x\n", {{"a", "b"}, {"5\" pollici", "x"}}},
        // Empty fields and an empty quoted field.
        {"a,b,c\n,\"\",\n", {{"a", "b", "c"}, {"", "", ""}}},
        // Rows of unequal length stay as they are.
        {"a,b,c\n1\n", {{"a", "b", "c"}, {"1"}}},
    };
    for (const auto& [text, rows] : cases) {
        const Extraction ex = extract_delimited(text, false);
        ASSERT_EQ(ex.tables.size(), 1u);
        EXPECT_EQ(ex.tables[0].rows, rows) << text;
    }
}

TEST(Delimited, UnclosedQuoteRunsToTheEndWithAWarning) {
    // The open quote takes the rest of the input, line ends included, into one field.
    const Extraction ex = extract_delimited("a,b\n1,\"aperto\n2,3\n", false);
    EXPECT_EQ(ex.tables[0].rows, (Rows{{"a", "b"}, {"1", "aperto\n2,3\n"}}));
    EXPECT_EQ(test::issue_codes(nlohmann::json::parse(answer_json(ex, "x.csv", "0"))["issues"]),
              std::vector<std::string>{"unterminated_quote"});
}

TEST(Delimited, HeaderOnlyWhenTheFirstRowReadsAsNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Nome,Anni\nRossi,42\n", true},
        {"2023,2024\n1,2\n", false},      // numbers are data
        {"Nome,\nRossi,42\n", false},     // an empty name
        {"Nome,Nome\nRossi,42\n", false}, // a repeated name
        {"Nome,Anni\n", false},           // nothing below it
    };
    for (const auto& [text, header] : cases)
        EXPECT_EQ(extract_delimited(text, false).tables[0].header, header) << text;
}

TEST(Delimited, EmptyTextIsAContentError) {
    // Whitespace only, a lone UTF-8 byte-order mark and blank lines all count as empty, with the
    // same message.
    for (const std::string& text : {std::string(" \r\n\t"), std::string("\xEF\xBB\xBF"), std::string("\n\n")}) {
        const auto a = answer_for("vuoto.csv", text);
        EXPECT_EQ(a["status"], "error");
        EXPECT_EQ(test::first_issue(a), "File di testo delimitato vuoto");
    }
}

TEST(Delimited, StaysInsideTheTableLimitsWithAWarning) {
    struct Case {
        std::string text;
        std::size_t rows, columns;
    };
    std::string many_rows;
    // 100,005 lines of two fields, 5 past the 100,000-row limit.
    for (int i = 0; i < 100'005; ++i) many_rows += "a,b\n";
    std::string wide(20'000, ',');
    // "x" plus 20,000 commas is a row of 20,001 fields, cut to kMaxTableColumns; the second row
    // has one field.
    wide = "x" + wide + "\n1\n";
    const std::vector<Case> cases = {
        {many_rows, 100'000, 2},
        {wide, 2, kMaxTableColumns},
    };
    for (const Case& c : cases) {
        const auto a = answer_for("grande.csv", c.text);
        ASSERT_EQ(a["status"], "ok");
        const auto& t = a["tables"][0];
        EXPECT_EQ(t["rows"].size(), c.rows);
        std::size_t columns = 0;
        for (const auto& r : t["rows"]) columns = std::max(columns, r.size());
        EXPECT_EQ(columns, c.columns);
        // The cut shows as one document-level issue.
        EXPECT_EQ(test::issue_codes(a["issues"]), std::vector<std::string>{"table_truncated"});
    }
}

TEST(TableLimits, RowsColumnsAndCellsOfTheBudget) {
    struct Case {
        std::size_t rows, columns, kept_rows, kept_columns;
        bool truncated;
    };
    // Kept rows are the cell budget over the kept columns, rounded down, capped at 100,000:
    // 2,000,000 / 21 = 95,238.1 gives 95,238, and 2,000,000 / 16,384 = 122.07 gives 122. Columns
    // cap at 16,384 whatever the rows.
    const std::vector<Case> cases = {
        {100'000, 20, 100'000, 20, false},        // exactly 2,000,000 cells
        {100'000, 21, 95'238, 21, true},          // one column more: fewer rows
        {100'001, 1, 100'000, 1, true},
        {10, 16'384, 10, 16'384, false},
        {10, 16'385, 10, 16'384, true},
        {1'000'000, 16'384, 122, 16'384, true},
    };
    for (const Case& c : cases) {
        const GridBudget b = grid_budget(c.rows, c.columns);
        EXPECT_EQ(b.rows, c.kept_rows) << c.rows << "x" << c.columns;
        EXPECT_EQ(b.columns, c.kept_columns) << c.rows << "x" << c.columns;
        EXPECT_EQ(b.truncated, c.truncated) << c.rows << "x" << c.columns;
        EXPECT_LE(b.rows * b.columns, kMaxTableCells);
    }
}

}  // namespace
}  // namespace qv

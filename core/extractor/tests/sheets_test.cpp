/*
 * Checks spreadsheet and DOCX extraction. One workbook is saved as XLSX, XLSM, ODS and XLS, and
 * each must yield the same rows, origin, merged span and sheet issues. Other cases cover both date
 * systems, damaged or foreign bytes, hostile archive and XML parts, and choosing the reader by
 * content rather than extension. Unit tests drive add_sheet_tables with hand-built Sheet values,
 * and format_number, serial_to_text, reading_of_format and parse_cell_ref with literal inputs.
 */
#include <gtest/gtest.h>

#include "cell_text.h"
#include "number_format.h"
#include "sheet_grid.h"
#include "support.h"
#include "xlsx.h"

namespace qv {
namespace {

using test::answer_for;
using test::rows_of;
using Rows = std::vector<std::vector<std::string>>;

// The same workbook saved by a spreadsheet program in every format: a data
// sheet from B3 with dates, formulas, rich text and a merged range; an empty
// sheet; a hidden sheet.
struct WorkbookCase {
    // Fixture file of one format of the shared workbook.
    const char* fixture;
    // Method tag its first table must report; the .xlsx and .xlsm files share xlsx_ooxml.
    const char* method;
};

TEST(Workbooks, EveryFormatGivesTheSameTables) {
    // The data begins at B3, hence row_start 3 and column_start 2. Dates are shown as ISO text and
    // numbers in their short form, such as 2.5.
    const Rows data = {{"Cliente", "Data", "Quantità", "Prezzo", "Totale"},
                       {"Rossi", "2024-03-05", "3", "2.5", "7.5"},
                       {"Bianchi S.p.A.", "2024-12-31", "10", "1.25", "12.5"},
                       {"Totale generale", "", "13", "", "20"}};
    for (const WorkbookCase& c : {WorkbookCase{"cartella.xlsx", "xlsx_ooxml"},
                                  WorkbookCase{"cartella.xlsm", "xlsx_ooxml"},
                                  WorkbookCase{"cartella.ods", "ods_odf"},
                                  WorkbookCase{"cartella.xls", "xls_biff"}}) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = test::fixture(c.fixture);
        const auto a = answer_for(c.fixture, bytes);
        test::expect_accepted(a, c.fixture, bytes);
        // Two tables: Dati and the hidden sheet. The empty sheet gives no table, only an
        // empty_sheet issue on the answer.
        ASSERT_EQ(a["tables"].size(), 2u);
        const auto& dati = a["tables"][0];
        EXPECT_EQ(dati["method"], c.method);
        EXPECT_EQ(dati["origin"], (nlohmann::json{{"type", "sheet"}, {"sheet", "Dati"}, {"row_start", 3}, {"column_start", 2}}));
        EXPECT_EQ(dati["header"], true);
        EXPECT_EQ(rows_of(dati), data);
        ASSERT_EQ(dati["spans"].size(), 1u);
        // B6:C6 lies in row 6-3+1=4 of the table and in column 1, because B is the first column;
        // it spans two columns.
        EXPECT_EQ(dati["spans"][0], (nlohmann::json{{"row", 4}, {"column", 1}, {"row_span", 1}, {"column_span", 2}, {"address", "B6:C6"}}));
        const auto& hidden = a["tables"][1];
        EXPECT_EQ(hidden["origin"]["sheet"], "Nascosto");
        EXPECT_EQ(rows_of(hidden), (Rows{{"Codice", "Valore"}, {"A1", "42"}}));
        const auto codes = test::issue_codes(a["issues"]);
        EXPECT_NE(std::find(codes.begin(), codes.end(), "empty_sheet"), codes.end());
        // The hidden sheet is still extracted, with hidden_sheet among its own issues rather than
        // the answer's.
        EXPECT_EQ(test::issue_codes(hidden["issues"]), std::vector<std::string>{"hidden_sheet"});
    }
}

TEST(Workbooks, DatesOfA1904WorkbookKeepTheirDay) {
    const auto a = answer_for("date-1904.xlsx");
    ASSERT_EQ(a["status"], "ok");
    // The 1904 date system must give the same calendar days a user sees in the sheet.
    EXPECT_EQ(rows_of(a["tables"][0]), (Rows{{"Evento", "Giorno"}, {"Assemblea", "2024-05-12"}, {"Chiusura", "2024-12-20"}}));
    // Dates, times and date-times of number cells in an XLS file.
    const auto b = answer_for("orari-1904.xls");
    ASSERT_EQ(b["status"], "ok");
    EXPECT_EQ(rows_of(b["tables"][0]), (Rows{{"Turno", "Giorno", "Ora", "Inizio", "Pezzi"},
                                             {"Mattina", "2024-02-29", "06:30:00", "2024-02-29 06:30:00", "120"},
                                             {"Notte", "1999-12-31", "22:15:30", "1999-12-31 22:15:00", "45.5"}}));
}

TEST(Workbooks, BrokenOrForeignBytesAreContentErrors) {
    const std::string xlsx = test::fixture("cartella.xlsx");
    struct Case {
        std::string name, bytes, code;
    };
    // Halved and cut files, and text under three spreadsheet extensions, are damaged. A valid XLSX
    // named .xlsb is refused as unsupported_format.
    const std::vector<Case> cases = {
        {"troncato.xlsx", xlsx.substr(0, xlsx.size() / 2), "damaged"},
        {"testo.xlsx", "non è un foglio", "damaged"},
        {"testo.ods", "non è un foglio", "damaged"},
        {"testo.xls", "non è un foglio", "damaged"},
        {"troncato.xls", test::fixture("cartella.xls").substr(0, 3000), "damaged"},
        {"binario.xlsb", xlsx, "unsupported_format"},
    };
    for (const Case& c : cases) {
        const auto a = answer_for(c.name, c.bytes);
        EXPECT_EQ(a["status"], "error") << c.name;
        EXPECT_EQ(a["issues"][0]["code"], c.code) << c.name << " " << a["issues"].dump();
        EXPECT_FALSE(test::first_issue(a).empty());
    }
}

TEST(Workbooks, HostilePartsAreRefusedOrReadLiterally) {
    // A part that inflates to more than the reader takes: refused before it
    // can fill the memory.
    const auto bomb = answer_for("bomba.xlsx");
    EXPECT_EQ(bomb["status"], "error");
    EXPECT_EQ(bomb["issues"][0]["code"], "too_large");
    // An entity declared in a DTD is never expanded.
    const auto entity = answer_for("entita.xlsx");
    ASSERT_EQ(entity["status"], "ok");
    // The entity reference is dropped, leaving the trailing space of "Cliente ", and its declared
    // text appears nowhere in the dump.
    EXPECT_EQ(entity["tables"][0]["rows"][0][0], "Cliente ");
    EXPECT_EQ(entity.dump().find("CONTENUTO-ESPANSO"), std::string::npos);
}

TEST(Workbooks, AWorkbookUnderTheOtherExcelExtensionIsStillRead) {
    // Content, not the .xls or .xlsx extension, decides between the OOXML and BIFF readers.
    const auto a = answer_for("vecchio.xls", test::fixture("cartella.xlsx"));
    ASSERT_EQ(a["status"], "ok");
    EXPECT_EQ(a["tables"][0]["method"], "xlsx_ooxml");
    const auto b = answer_for("nuovo.xlsx", test::fixture("cartella.xls"));
    ASSERT_EQ(b["status"], "ok");
    EXPECT_EQ(b["tables"][0]["method"], "xls_biff");
}

TEST(SheetGrid, DenseFromTheFirstFilledCellAndCutToTheLimits) {
    Sheet small;
    small.name = "S";
    // Cells are given as row, column, text, kind. The grid spans rows 5..7 and columns 3..5,
    // widened by the merge C5:E5, which gives 3x3 with empty strings where nothing is filled.
    small.cells = {{5, 3, "x", CellKind::Text}, {7, 4, "1", CellKind::Number}, {6, 3, "", CellKind::Text}};
    small.merges = {{5, 3, 5, 5}};
    Sheet wide;
    wide.name = "W";
    // A cell in column 20,000 forces the table past kMaxTableColumns, so it is cut to that width
    // while all 20 rows stay.
    wide.cells = {{1, 1, "a", CellKind::Text}, {20, 20'000, "z", CellKind::Text}};
    std::vector<Sheet> sheets{small, wide, Sheet{"Vuoto", false, {}, {}, false}};
    Extraction ex;
    add_sheet_tables(ex, sheets, "xlsx_ooxml");
    // The third sheet has no cells, so it yields no table, only an issue.
    ASSERT_EQ(ex.tables.size(), 2u);
    EXPECT_EQ(ex.tables[0].rows, (Rows{{"x", "", ""}, {"", "", ""}, {"", "1", ""}}));
    EXPECT_EQ(ex.tables[0].origin["row_start"], 5);
    EXPECT_EQ(ex.tables[0].origin["column_start"], 3);
    EXPECT_EQ(ex.tables[0].spans[0]["address"], "C5:E5");
    EXPECT_EQ(ex.tables[0].header, false);
    EXPECT_EQ(ex.tables[1].rows[0].size(), kMaxTableColumns);
    EXPECT_EQ(ex.tables[1].rows.size(), 20u);
    // Issues come out in this order: table_truncated from the wide sheet, then empty_sheet.
    EXPECT_EQ(test::issue_codes(nlohmann::json::parse(answer_json(ex, "x.xlsx", "0"))["issues"]),
              (std::vector<std::string>{"table_truncated", "empty_sheet"}));
}

TEST(CellText, NumbersDatesAndReferences) {
    // 0.1+0.2 prints as 0.3, yet a 15-digit integer stays whole; large and tiny values use E
    // notation with a sign.
    const std::vector<std::pair<double, std::string>> numbers = {
        {3, "3"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1234567.25, "1234567.25"}, {0.1 + 0.2, "0.3"},
        {1e20, "1E+20"}, {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(format_number(value), text);

    // Serial 45356 in the 1900 system is 2024-03-05.
    EXPECT_EQ(serial_to_text(45356, false, DateKind::Date), "2024-03-05");
    EXPECT_EQ(serial_to_text(43894, true, DateKind::Date), "2024-03-05");  // 1904 system: 1462 days less
    EXPECT_EQ(serial_to_text(1, false, DateKind::Date), "1900-01-01");
    EXPECT_EQ(serial_to_text(61, false, DateKind::Date), "1900-03-01");  // after the day that never was
    EXPECT_EQ(serial_to_text(45356.5, false, DateKind::DateTime), "2024-03-05 12:00:00");
    // Just under a whole day rounds to 86400 seconds, and the time shows as midnight.
    EXPECT_EQ(serial_to_text(0.999999999, false, DateKind::Time), "00:00:00");
    // A negative serial gives empty text.
    EXPECT_EQ(serial_to_text(-1, false, DateKind::Date), "");

    // Elapsed [h] and mm:ss count as times. Quoted literals, [Red] and exponent codes stay plain.
    // A [$-410] locale prefix does not hide a date.
    const std::vector<std::pair<std::string, NumberReading>> formats = {
        {"dd/mm/yyyy", NumberReading::Date},   {"[h]:mm:ss", NumberReading::Time},
        {"hh:mm", NumberReading::Time},        {"mm:ss", NumberReading::Time},
        {"d-mmm-yy h:mm", NumberReading::DateTime}, {"0.00%", NumberReading::Percent},
        {"#,##0.00 \"kg\"", NumberReading::Plain}, {"[Red]0.00", NumberReading::Plain},
        {"0.00E+00", NumberReading::Plain},    {"General", NumberReading::Plain},
        {"\"Anno\" 0", NumberReading::Plain},  {"[$-410]mmmm yyyy", NumberReading::Date}};
    for (const auto& [code, reading] : formats) EXPECT_EQ(reading_of_format(code), reading) << code;

    EXPECT_EQ(parse_cell_ref("B3")->row, 3u);
    // $ markers are allowed; XFD (16384) and row 1048576 are the largest accepted.
    EXPECT_EQ(parse_cell_ref("$XFD$1048576")->column, 16384u);
    // Empty text, a column or row alone, row 0, one past either maximum, a range and digits first
    // are all rejected.
    for (const char* bad : {"", "3", "B", "B0", "XFE1", "A1048577", "A1:B2", "1A"}) EXPECT_FALSE(parse_cell_ref(bad)) << bad;
}

TEST(Docx, OneTablePerTopLevelTableWithSpansAndNestedText) {
    const std::string bytes = test::fixture("documento-tabelle.docx");
    const auto a = answer_for("documento-tabelle.docx", bytes);
    test::expect_accepted(a, "documento-tabelle.docx", bytes);
    ASSERT_EQ(a["tables"].size(), 2u);
    const auto& first = a["tables"][0];
    EXPECT_EQ(first["method"], "docx_ooxml");
    EXPECT_EQ(rows_of(first), (Rows{{"Articolo", "Quantità", "Note"},
                                   {"Sedie", "12", "Da verificare"},
                                   {"Tavoli", "4", ""},
                                   {"Totale pezzi", "", "16"}}));
    // DOCX spans are a vertical merge of two rows in column 3 and a two-column merge in row 4,
    // with no address field, unlike sheet spans.
    EXPECT_EQ(first["spans"], nlohmann::json::parse(R"([{"row":2,"column":3,"row_span":2,"column_span":1},
                                                       {"row":4,"column":1,"row_span":1,"column_span":2}])"));
    // The nested table is text of the cell that holds it.
    EXPECT_EQ(rows_of(a["tables"][1]), (Rows{{"Reparto", "Dettaglio"}, {"Ufficio\nPenne | 30\nCarta | 5", ""}}));
    ASSERT_EQ(a["texts"].size(), 1u);
    EXPECT_NE(a["texts"][0]["content"].get<std::string>().find("Inventario della sede di Torino."), std::string::npos);
}

TEST(Docx, WithoutTablesTheAnswerStillHasItsText) {
    const std::string bytes = test::fixture("documento-testo.docx");
    const auto a = answer_for("documento-testo.docx", bytes);
    test::expect_accepted(a, "documento-testo.docx", bytes);
    EXPECT_TRUE(a["tables"].empty());
    // With no tables the answer is accepted on its text alone, which starts with the greeting
    // line.
    EXPECT_EQ(a["texts"][0]["content"].get<std::string>().rfind("Gentile socio,\n", 0), 0u);
}

}  // namespace
}  // namespace qv

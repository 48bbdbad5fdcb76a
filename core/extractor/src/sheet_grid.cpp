/*
 * Turns parsed spreadsheet sheets into tables. For each sheet, add_sheet_tables drops empty cells
 * and finds the filled rectangle, widened by merged ranges that start inside it, then cuts it to
 * grid_budget. It fills a grid relative to the top-left filled cell, decides whether the first row
 * is a header and records merged ranges as spans. Sheet issues go both into the Extraction and
 * into the table, and each sheet's cells are freed once its table is built. reserve_sheet_cells
 * and release_spare_cells size the cell vector.
 */
#include "sheet_grid.h"

#include <algorithm>
#include <set>

#include "cell_text.h"
#include "huge_pages.h"

namespace qv {
namespace {

// Wraps the sheet name in guillemets for messages.
std::string sheet_label(const std::string& name) { return "\u00AB" + name + "\u00BB"; }

// The first row names the columns: at least two rows, every cell of the first
// row a text, none empty, none a number, no two alike.
bool text_header(const std::vector<std::string>& first_row, const std::vector<bool>& first_row_text,
                 std::size_t rows) {
    // A one-row grid never has a header; the names are trimmed first, so " Nome" and "Nome" count
    // as a repeat.
    if (rows < 2) return false;
    std::set<std::string> seen;
    for (std::size_t c = 0; c < first_row.size(); ++c) {
        const std::string name = trim_copy(first_row[c]);
        if (!first_row_text[c] || name.empty() || looks_numeric(name) || !seen.insert(name).second) return false;
    }
    return true;
}

}  // namespace

// Bijective base 26: 1 gives "A", 26 "Z", 27 "AA"; for 28, (27 % 26) gives 'B', n becomes 1, then
// 'A', so "AB". Zero gives an empty string.
std::string column_letters(std::uint32_t n) {
    std::string out;
    while (n > 0) {
        out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return out;
}

void reserve_sheet_cells(Sheet& sheet, std::uint64_t expected) {
    // The reservation never exceeds kMaxSheetCells, however many cells the sheet announces.
    sheet.cells.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kMaxSheetCells)));
    advise_huge_pages(sheet.cells.data(), sheet.cells.capacity() * sizeof(SheetCell));
}

void release_spare_cells(Sheet& sheet) {
    // Shrinks only when less than half the capacity is used, e.g. 400 cells in room for 1,000.
    if (sheet.cells.capacity() / 2 > sheet.cells.size()) sheet.cells.shrink_to_fit();
}

void add_sheet_tables(Extraction& ex, std::vector<Sheet>& sheets, const std::string& method) {
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        Sheet& sheet = sheets[s];
        std::vector<Issue> issues;
        if (sheet.hidden)
            issues.push_back({"hidden_sheet", "info", "Foglio nascosto incluso nell'indice: " + sheet_label(sheet.name)});
        if (sheet.cells_cut)
            issues.push_back({"table_truncated", "warning",
                              "Foglio " + sheet_label(sheet.name) + " con troppe celle: lette le prime " +
                                  std::to_string(kMaxSheetCells)});
        // Empty cells are removed first so they neither widen the filled rectangle nor count as
        // content.
        std::erase_if(sheet.cells, [](const SheetCell& c) { return c.text.empty(); });
        // For an empty sheet the empty_sheet issue comes before its hidden or truncation issues,
        // and no table is made.
        if (sheet.cells.empty()) {
            ex.issues.push_back({"empty_sheet", "info", "Foglio vuoto: " + sheet_label(sheet.name)});
            for (Issue& issue : issues) ex.issues.push_back(std::move(issue));
            continue;
        }
        std::uint32_t r0 = UINT32_MAX, c0 = UINT32_MAX, r1 = 0, c1 = 0;
        for (const SheetCell& cell : sheet.cells) {
            r0 = std::min(r0, cell.row), c0 = std::min(c0, cell.column);
            r1 = std::max(r1, cell.row), c1 = std::max(c1, cell.column);
        }
        // A merged range that starts inside the filled area covers its cells.
        for (const MergedRange& m : sheet.merges)
            if (m.row0 >= r0 && m.row0 <= r1 && m.column0 >= c0 && m.column0 <= c1)
                r1 = std::max(r1, m.row1), c1 = std::max(c1, m.column1);
        // Inclusive bounds: rows 3 to 7 give 5 rows.
        const std::size_t rows = r1 - r0 + 1, columns = c1 - c0 + 1;
        const GridBudget budget = grid_budget(rows, columns);

        Table table;
        table.id = "sheet-" + std::to_string(s + 1);
        table.method = method;
        table.origin = json{{"type", "sheet"}, {"sheet", sheet.name}, {"row_start", r0}, {"column_start", c0}};
        table.rows.assign(budget.rows, std::vector<std::string>(budget.columns));
        // Stays false for first-row cells that are missing or not text, so any such cell rules out
        // a header.
        std::vector<bool> first_row_text(budget.columns, false);
        for (SheetCell& cell : sheet.cells) {
            const std::size_t r = cell.row - r0, c = cell.column - c0;
            // Cells past the budget are dropped, and their text is left where it was.
            if (r >= budget.rows || c >= budget.columns) continue;
            if (r == 0) first_row_text[c] = cell.kind == CellKind::Text;
            table.rows[r][c] = std::move(cell.text);
        }
        table.header = text_header(table.rows[0], first_row_text, budget.rows);
        for (const MergedRange& m : sheet.merges) {
            // Merges that begin above or left of the filled area are skipped.
            if (m.row1 < r0 || m.column1 < c0 || m.row0 < r0 || m.column0 < c0) continue;
            const std::size_t top = m.row0 - r0, left = m.column0 - c0;
            if (top >= budget.rows || left >= budget.columns) continue;
            // A merge running past the budget is clipped to the last kept row or column.
            const std::size_t bottom = std::min<std::size_t>(m.row1 - r0, budget.rows - 1);
            const std::size_t right = std::min<std::size_t>(m.column1 - c0, budget.columns - 1);
            // A merge clipped down to one cell is not a span.
            if (bottom == top && right == left) continue;
            // Row and column are 1-based within the table; the address is built from the merge's
            // stored row and column numbers.
            table.spans.push_back(json{{"row", top + 1},
                                       {"column", left + 1},
                                       {"row_span", bottom - top + 1},
                                       {"column_span", right - left + 1},
                                       {"address", column_letters(m.column0) + std::to_string(m.row0) + ":" +
                                                       column_letters(m.column1) + std::to_string(m.row1)}});
        }
        if (budget.truncated) {
            Issue issue{"table_truncated", "warning",
                        "Foglio " + sheet_label(sheet.name) + ": " +
                            truncation_message(budget.rows, rows, budget.columns, columns)};
            issues.push_back(issue);
        }
        // The sheet's issues are copied into the Extraction, then moved into the table.
        for (const Issue& issue : issues) ex.issues.push_back(issue);
        table.issues = std::move(issues);
        ex.tables.push_back(std::move(table));
        // Each sheet's cells are freed once its table is built.
        sheet.cells.clear();
        sheet.cells.shrink_to_fit();
    }
}

}  // namespace qv

#pragma once
// Worksheets as read from a workbook, and their tables: each sheet's filled
// cells become one dense table from its first filled row and column.
#include <cstdint>
#include <string>
#include <vector>

#include "answer.h"

namespace qv {

enum class CellKind { Text, Number, Date, Bool, Error };

struct SheetCell {
    std::uint32_t row = 0, column = 0;  // 1-based
    std::string text;
    CellKind kind = CellKind::Text;
};

struct MergedRange {
    std::uint32_t row0 = 0, column0 = 0, row1 = 0, column1 = 0;  // 1-based, inclusive
};

struct Sheet {
    std::string name;
    bool hidden = false;
    std::vector<SheetCell> cells;  // any order; empty texts are ignored
    std::vector<MergedRange> merges;
    bool cells_cut = false;  // the reader stopped taking cells at kMaxSheetCells
};

// A reader keeps at most this many filled cells of one sheet.
inline constexpr std::size_t kMaxSheetCells = 4'000'000;

// Makes room for `expected` cells (at most kMaxSheetCells) before a reader
// adds them, so that a large sheet's cells are not moved again and again as
// they come. A reader that reserved calls release_spare_cells when done: a
// sheet that filled less than half its room gives the rest back.
void reserve_sheet_cells(Sheet& sheet, std::uint64_t expected);
void release_spare_cells(Sheet& sheet);

// Appends one table per sheet with content (id "sheet-N", origin type
// "sheet" with `sheet`, `row_start`, `column_start`), merged ranges as
// `spans`, and info issues for hidden and empty sheets.
void add_sheet_tables(Extraction& ex, std::vector<Sheet>& sheets, const std::string& method);

// Column letters of a 1-based column number: 1 is A, 27 is AA.
std::string column_letters(std::uint32_t column);

}  // namespace qv

#pragma once
// What FreeXL leaves out of an Excel 97-2003 workbook, read from its BIFF
// records: the cached results of formulas, merged ranges, which sheets are
// hidden, and which number cells are dates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cell_text.h"
#include "sheet_grid.h"

namespace qv {

// A number cell whose format reads as a date or a time (1-based).
struct DateCell {
    std::uint32_t row = 0, column = 0;
    DateKind kind = DateKind::Date;
};

struct BiffSheetFacts {
    bool hidden = false;
    std::vector<SheetCell> formula_results;
    std::vector<MergedRange> merges;
    std::vector<DateCell> date_cells;
};

struct BiffFacts {
    // One entry per sheet, in the workbook's order; empty when the workbook
    // stream cannot be found or read (the caller keeps what FreeXL gave).
    std::vector<BiffSheetFacts> sheets;
    bool date1904 = false;
    // The file with every date and time format of its cell formats made
    // general, so that FreeXL reads those cells as plain numbers: it turns a
    // serial into a date by counting the days one by one, tens of thousands
    // of steps per cell. Nothing when no format needs it or the formats
    // cannot be reached in the file.
    std::optional<std::string> dates_as_numbers;
};

BiffFacts read_biff_facts(std::string_view bytes);

// The workbook stream ("Workbook" or "Book") of a compound file, or nothing.
std::optional<std::string> compound_stream(std::string_view bytes, std::u16string_view name);

}  // namespace qv

#pragma once
// What FreeXL leaves out of an Excel 97-2003 workbook, read from its BIFF
// records: the cached results of formulas, merged ranges, and which sheets
// are hidden.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet_grid.h"

namespace qv {

struct BiffSheetFacts {
    bool hidden = false;
    std::vector<SheetCell> formula_results;
    std::vector<MergedRange> merges;
};

// One entry per sheet, in the workbook's order; empty when the workbook
// stream cannot be found or read (the caller keeps what FreeXL gave).
std::vector<BiffSheetFacts> read_biff_facts(std::string_view bytes);

// The workbook stream ("Workbook" or "Book") of a compound file, or nothing.
std::optional<std::string> compound_stream(std::string_view bytes, std::u16string_view name);

}  // namespace qv

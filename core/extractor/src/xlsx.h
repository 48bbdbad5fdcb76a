#pragma once
// Excel workbooks in Office Open XML (XLSX, XLSM).
#include <cstdint>
#include <optional>
#include <string_view>

#include "answer.h"

namespace qv {

Extraction extract_xlsx(std::string_view bytes);

// "B3" as row 3, column 2; nothing for a malformed reference or one beyond
// the sheet's 1,048,576 rows and 16,384 columns.
struct CellRef {
    std::uint32_t row, column;
};
std::optional<CellRef> parse_cell_ref(std::string_view ref);

}  // namespace qv

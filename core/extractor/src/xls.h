#pragma once
// Excel 97-2003 workbooks (BIFF), read with FreeXL.
#include <string_view>

#include "answer.h"

namespace qv {

Extraction extract_xls(std::string_view bytes);

}  // namespace qv

#pragma once
// OpenDocument spreadsheets (ODS).
#include <string_view>

#include "answer.h"

namespace qv {

Extraction extract_ods(std::string_view bytes);

}  // namespace qv

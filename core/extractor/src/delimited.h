#pragma once
// CSV and TSV: one table per file.
#include <string_view>

#include "answer.h"

namespace qv {

// The field separator of delimited text: ';', ',', '\t' or '|', whichever
// splits the first records most consistently into more than one field.
char detect_delimiter(std::string_view text);

Extraction extract_delimited(std::string_view bytes, bool tab_separated);

// True when the first row of a grid reads as column names: at least two rows,
// every cell of the first row filled, none of them a number, no two alike.
bool first_row_is_header(const std::vector<std::vector<std::string>>& rows);

}  // namespace qv

#pragma once
// The tables of a Word document (DOCX): one table per table of the body's
// top level; a nested table becomes text of the cell that holds it.
#include <string_view>

#include "answer.h"

namespace qv {

Extraction extract_docx(std::string_view bytes);

}  // namespace qv

#pragma once
// PDF documents: the text of each page (through OCR for pages without a text
// layer), the tables their layout shows, and single pages as PNG images.
#include <string>
#include <string_view>

#include "answer.h"
#include "extract.h"

namespace qv {

Extraction extract_pdf(std::string_view bytes, const Deadline& deadline);

// The page answer: `page` (1-based) of the document as a PNG data URL with
// its size in pixels, the longest side at most 2,000 pixels, smaller when the
// answer would pass 8 MiB. Throws ContentError when the page cannot be drawn.
std::string render_pdf_page_json(std::string_view bytes, std::string_view filename, std::string_view sha256,
                                 int page);

}  // namespace qv

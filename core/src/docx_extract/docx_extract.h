#pragma once
// Plain text of a DOCX file: the runs of the main document part inside the
// body, with line feeds for paragraph ends and breaks, tabs for tab elements,
// and one line per table row with its cells separated by tabs. Nothing else of
// the package is read. Pure: no file, no state between calls.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsel::docx_extract {

// The main document part may hold at most this many bytes, as declared in
// the archive and as read.
inline constexpr std::size_t kMaxDocumentXmlBytes = 33'554'432;

// The text, or one Italian message.
Result<std::string> extract_docx_text(std::string_view docx_bytes);

}  // namespace tamsel::docx_extract

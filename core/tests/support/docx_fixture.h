#pragma once
// DOCX fixtures made in memory: a main document part around a body, in a
// ZIP container with the usual companion parts.
#include <string>
#include <vector>

#include "zip_writer.h"

namespace tamsel::testing {

inline constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A document part with `inner` inside w:body.
inline std::string document_xml(const std::string& inner) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document xmlns:w=\"") +
           kWordNamespace + "\"><w:body>" + inner + "</w:body></w:document>";
}

// One paragraph holding one run of `text` (already escaped).
inline std::string para(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// A DOCX package whose main part is `xml` as given.
inline std::string docx_from_xml(const std::string& xml) {
    return zip_archive({{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<Relationships/>"},
                        {"word/document.xml", xml}});
}

inline std::string docx_with_body(const std::string& inner) { return docx_from_xml(document_xml(inner)); }

inline std::string docx_with_text(const std::string& text) { return docx_with_body(para(text)); }

}  // namespace tamsel::testing

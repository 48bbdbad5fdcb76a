#pragma once
// The import of one DOCX file of a knowledge source: a verified cached text of
// the same bytes at the same path is reused, else the text is extracted and
// published in the text cache; either way the document is then registered.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tamsel::knowledge_import {

struct RegisteredKnowledgeDocx {
    std::string text;
    std::string cached_text_path;
    bool cache_hit = false;
    std::string document_id;
    std::string source_id;
    std::string original_path;
    std::string original_sha256;

    // The command's answer, keys in their order.
    nlohmann::ordered_json to_json() const;
};

Result<RegisteredKnowledgeDocx> import_and_register_docx_from_bytes(std::string_view knowledge_root,
                                                                    std::string_view source_id,
                                                                    std::string_view document_path,
                                                                    std::string_view document_bytes);

}  // namespace tamsel::knowledge_import

#pragma once
// The recovery listing: every registered DOCX document of a source inside
// its bound folder, with the state of its file and its text from the verified
// cache, so that a document whose file is gone stays searchable. Read-only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "knowledge_registry/knowledge_registry.h"
#include "util/result.h"

namespace tamsel::knowledge_recovery {

struct RecoveredKnowledgeDocx {
    knowledge_registry::DocumentRecord record;
    std::optional<std::string> text;         // the verified cached text
    std::optional<std::string> cache_error;  // or why it could not be read
    std::string original_status;             // "present", "missing" or "unavailable"

    // The record's six keys, then text, cacheError and originalStatus.
    nlohmann::ordered_json to_json() const;
};

Result<std::vector<RecoveredKnowledgeDocx>> recover_registered_docx_for_folder(std::string_view knowledge_root,
                                                                               std::string_view source_id,
                                                                               std::string_view folder_path);

}  // namespace tamsel::knowledge_recovery

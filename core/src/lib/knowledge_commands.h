#pragma once
// The five DOCX knowledge commands: each reads its arguments (already read by
// key by the dispatcher), tests them in a fixed order before any file is
// opened, resolves the knowledge root, does the file work of its module and
// answers the command's JSON value or one Italian message. The commands run
// on a background worker; they hold no state between calls.
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "util/result.h"

namespace tamsel::knowledge_commands {

// The limit of a document read whole, for the size reported and for the bytes read.
inline constexpr std::uint64_t kMaxDocumentBytes = 67'108'864;

// "<local data directory>/knowledge-cache", or the shell's reason why the
// directory is not known.
Result<std::string> knowledge_root(const AppHandle& app);

// Whether the granted-folder scope (the folders the user granted through the
// folder dialog) admits `path`.
bool in_granted_scope(AppHandle& app, std::string_view path);

// Answers RegisteredKnowledgeDocx.
Result<nlohmann::ordered_json> import_docx_for_knowledge(AppHandle& app, std::string_view path,
                                                         std::string_view source_id);

// Whether the file's current bytes have the digest `expected_sha256` (any case).
Result<bool> verify_knowledge_original_sha(AppHandle& app, std::string_view path, std::string_view source_id,
                                           std::string_view expected_sha256);

// Answers KnowledgeFolderBinding.
Result<nlohmann::ordered_json> bind_knowledge_source_folder(AppHandle& app, std::string_view source_id,
                                                            std::string_view folder_path);

// Answers the list of DocumentRecord of the bound folder.
Result<nlohmann::ordered_json> list_registered_docx_for_knowledge(AppHandle& app, std::string_view source_id,
                                                                  std::string_view folder_path);

// Answers the list of RecoveredKnowledgeDocx.
Result<nlohmann::ordered_json> recover_registered_docx_for_knowledge(AppHandle& app, std::string_view source_id,
                                                                     std::string_view folder_path);

}  // namespace tamsel::knowledge_commands

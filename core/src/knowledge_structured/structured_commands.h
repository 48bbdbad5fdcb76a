#pragma once
// The three structured knowledge commands. Each tests its arguments in a
// fixed order before any file is touched, resolves the knowledge root, reads
// the document (or the registry) on the worker that runs it, and answers its
// compact JSON text or one Italian message. They hold no state between calls.
//
// `resources` is the application's resource directory (resolve_resource_dir),
// or the reason it is unknown; it is needed only when the extractor runs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "util/result.h"

namespace tamsel::knowledge_structured {

using ResourceDir = Result<std::filesystem::path>;

inline constexpr std::uint64_t kMaxDocumentBytes = 50'331'648;
inline constexpr std::size_t kMaxPageImageOutput = 8'388'608;

// Answers StructuredImport: {"result":…,"originalSha256":…,"cacheHit":…}.
Result<std::string> extract_structured_for_knowledge(AppHandle& app, const ResourceDir& resources,
                                                     std::string_view path, std::string_view source_id);

// Answers PdfPageImage, the program's page answer after its tests.
Result<std::string> render_knowledge_pdf_page(AppHandle& app, const ResourceDir& resources, std::string_view path,
                                              std::string_view source_id, std::string_view expected_sha256,
                                              std::uint32_t page);

// Answers the list of RecoveredStructured.
Result<std::string> recover_registered_structured_for_knowledge(AppHandle& app, std::string_view source_id,
                                                                std::string_view folder_path,
                                                                const std::vector<std::string>& failed_paths,
                                                                const std::vector<std::string>& failed_directories);

}  // namespace tamsel::knowledge_structured

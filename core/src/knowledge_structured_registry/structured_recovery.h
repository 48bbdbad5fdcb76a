#pragma once
// Structured recovery: for the documents of a bound knowledge folder whose
// extraction failed in the latest scan, the answer of their newest registered
// extraction, while the file is still byte for byte the registered one and its
// result-cache entry still passes every test. Nothing is written, repaired or
// deleted; an unreadable, damaged or foreign record is passed over.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsel::knowledge_structured_registry {

inline constexpr std::size_t kMaxFailedEntries = 5'000;
inline constexpr std::uint64_t kMaxDocumentBytes = 50'331'648;

struct RecoveredStructured {
    std::string path;
    std::string original_sha256;
    std::string result;  // the cached answer, compact JSON text
};

// The compact JSON array of the items, keys path, originalSha256, result,
// cacheHit (always true).
std::string recovered_json(const std::vector<RecoveredStructured>& items);

// The digest text of a file's current content: a regular file (not a link)
// of at most 48 MiB, read in 64 KiB blocks; nothing on any failure.
std::optional<std::string> current_file_sha(std::string_view path);

// The first 64 bytes of a record file's name, when the name is valid UTF-8
// and they end at a character boundary.
std::optional<std::string> path_key_from_record_name(std::string_view record_path);

// The path as text with invalid UTF-8 replaced and every "\" made "/".
std::string comparable_path(std::string_view path);

// The recovered documents among `failed_paths` and the documents below
// `failed_directories`, in no particular order; or one Italian message.
Result<std::vector<RecoveredStructured>> recover(std::string_view knowledge_root, std::string_view source_id,
                                                 std::string_view folder_path,
                                                 const std::vector<std::string>& failed_paths,
                                                 const std::vector<std::string>& failed_directories);

}  // namespace tamsel::knowledge_structured_registry

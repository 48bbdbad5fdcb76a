#pragma once
// The structured registry: which documents of a knowledge source had a
// verified structured extraction, so that a later failed extraction can be
// answered from the cached one (structured_recovery.h).
//
//   structured-registry-v1/<digest of the source id>/<path key>-<time>-<uuid>.json
//
// The path key is the digest of the document path's text; the time is the
// registration time in nanoseconds since the epoch, 20 digits, so that the
// byte order of one document's names is the order of its registrations. A
// record is one compact JSON object, created exclusively under its unique
// name, written whole and synchronised, and never changed afterwards. No lock:
// a registration prunes only older records of its own document, keeping the
// three newest.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsel::knowledge_structured_registry {

inline constexpr std::string_view kRegistryDir = "structured-registry-v1";
inline constexpr std::uint64_t kMaxRecordBytes = 8'192;
inline constexpr std::size_t kMaxFolderEntries = 30'000;
inline constexpr std::size_t kRecordsKept = 3;

struct Record {
    std::uint8_t version = 1;
    std::string source_id;        // as the registering caller passed it
    std::string original_path;    // as the caller gave it
    std::string original_sha256;  // lowercase
    std::string filename;         // the last component of original_path

    bool operator==(const Record&) const = default;
};

// Compact JSON with the keys version, sourceId, originalPath, originalSha256,
// filename in that order.
std::string record_json(const Record& record);
// All five keys once (others ignored); the error text is the reader's own.
Result<Record> parse_record(std::string_view text);

// "<knowledge root>/structured-registry-v1/<digest of the source id's bytes>".
std::string folder(std::string_view knowledge_root, std::string_view source_id);

// The digest of the path's text, invalid UTF-8 replaced, nothing else changed.
std::string path_key(std::string_view path);

// Creates the folder with its parents and requires a real folder (not a link).
Status ensure_regular_dir(std::string_view dir);

// The record files of one path key in a registry folder, newest first.
Result<std::vector<std::string>> entries_for_path(std::string_view registry_folder, std::string_view key);

// Records a verified extraction of the document at `path` whose bytes have
// the digest `sha256`, after testing the identity, the binding and the cached
// answer; then prunes the document's older records. The error is one Italian
// message, which the extraction command drops.
Status register_extraction(std::string_view knowledge_root, std::string_view source_id, std::string_view path,
                           std::string_view sha256);

}  // namespace tamsel::knowledge_structured_registry

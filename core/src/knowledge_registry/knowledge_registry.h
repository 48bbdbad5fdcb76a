#pragma once
// The document registry of the knowledge store and the source-folder
// bindings, both in "<knowledge root>/registry-v1" under the registry lock.
//
//   registry-v1/.registry.lock                 the lock file (never written)
//   registry-v1/<documentId>.json              one DocumentRecord per document
//   registry-v1/.tmp-<uuid>.part               a record being written
//   registry-v1/.backup-<uuid>.bak             the previous record while it is replaced
//   registry-v1/source-folders-v1/<sha>.json   one binding per source id
//
// The registry lock is an exclusive advisory lock (flock) on the whole lock
// file, taken through a descriptor that each operation opens for itself: it
// excludes other operations of this process, on any thread, and of other
// processes. It is never nested, and waits without a time limit.
//
// Every operation works on the file system alone and answers its value or
// one Italian message that callers pass on unchanged. Nothing deletes a
// record or a binding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tamsel::knowledge_registry {

inline constexpr std::string_view kRegistryDir = "registry-v1";
inline constexpr std::string_view kLockFile = ".registry.lock";
inline constexpr std::string_view kBindingsDir = "source-folders-v1";
inline constexpr std::uint64_t kMaxRecordBytes = 65'536;
inline constexpr std::uint64_t kMaxBindingBytes = 8'192;
inline constexpr std::size_t kMaxSourceIdBytes = 256;

// ---- records ---------------------------------------------------------------

struct DocumentRecord {
    std::uint32_t schema_version = 1;
    std::string document_id;      // "doc-" + a version-4 UUID
    std::string source_id;        // as the registering caller passed it
    std::string original_path;    // as the caller gave it
    std::string cached_text_path;
    std::string original_sha256;  // as the caller passed it

    bool operator==(const DocumentRecord&) const = default;
};

// The record's six keys in their order (compact: dump(); the file: dump(2)).
nlohmann::ordered_json record_json(const DocumentRecord& record);
// Reads a record file or backup: all six keys once, others ignored. The error
// text is the reader's own.
Result<DocumentRecord> parse_record(std::string_view text);

// ---- bindings --------------------------------------------------------------

struct KnowledgeFolderBinding {
    std::uint32_t schema_version = 1;
    std::string source_id;    // as the binding caller passed it
    std::string folder_path;  // canonical, absolute, UTF-8

    bool operator==(const KnowledgeFolderBinding&) const = default;
};

nlohmann::ordered_json binding_json(const KnowledgeFolderBinding& binding);
Result<KnowledgeFolderBinding> parse_binding(std::string_view text);

// ---- the lock --------------------------------------------------------------

// Holds the registry lock until it is destroyed.
class RegistryLock {
public:
    explicit RegistryLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

// Creates registry-v1 and its lock file when missing and takes the lock,
// waiting as long as it takes.
Result<RegistryLock> lock_registry(std::string_view knowledge_root);

// ---- the registry ----------------------------------------------------------

// Registers a document (first registration, or a change of digest or cached
// text path, which keeps the document id) and answers the record in force.
Result<DocumentRecord> register_docx(std::string_view knowledge_root, std::string_view source_id,
                                     std::string_view original_path, std::string_view cached_text_path,
                                     std::string_view original_sha256);

// All records, sorted by documentId, after repairing interrupted updates.
// The caller must hold the registry lock.
Result<std::vector<DocumentRecord>> read_records_unlocked(std::string_view knowledge_root);

// The records of one source, in registry order (takes the lock for the read).
Result<std::vector<DocumentRecord>> read_docx_records_for_source(std::string_view knowledge_root,
                                                                 std::string_view source_id);

// The records of one source that lie strictly inside `folder` (as given) or,
// when given, inside `canonical_folder` (path_in_bound_folder), in registry
// order.
Result<std::vector<DocumentRecord>> read_docx_records_for_folder(
    std::string_view knowledge_root, std::string_view source_id, std::string_view folder,
    std::optional<std::string_view> canonical_folder = std::nullopt);

// ---- bindings --------------------------------------------------------------

// "<root>/registry-v1/source-folders-v1/<sha256 of the source id>.json".
std::string source_binding_path(std::string_view knowledge_root, std::string_view source_id);

// The source's binding, or none. The caller must hold the registry lock.
Result<std::optional<KnowledgeFolderBinding>> read_source_binding_unlocked(std::string_view knowledge_root,
                                                                           std::string_view source_id);

// The same, taking the lock for the read.
Result<std::optional<KnowledgeFolderBinding>> read_knowledge_source_folder(std::string_view knowledge_root,
                                                                           std::string_view source_id);

// Binds the source to the folder's canonical path, once and for good, and
// answers the binding in force.
Result<KnowledgeFolderBinding> bind_knowledge_source_folder(std::string_view knowledge_root,
                                                            std::string_view source_id,
                                                            std::string_view folder_path);

// The binding test of every document path of a source: the path lies inside
// the bound folder as written (or with its folder's links resolved) and after
// every link is resolved, and names a regular file (not a link).
Status verify_docx_source_binding(std::string_view knowledge_root, std::string_view source_id,
                                  std::string_view document_path);

// The records of a source inside the folder it is bound to.
Result<std::vector<DocumentRecord>> read_bound_docx_records_for_folder(std::string_view knowledge_root,
                                                                       std::string_view source_id,
                                                                       std::string_view folder_path);

// A source id as the readers accept it: at most 256 bytes, not blank.
bool valid_source_id(std::string_view source_id);

// Whether a path without ".." lies strictly inside a bound (canonical) folder
// as written, or once the links of its own folder are resolved: a folder
// reached through a linked parent binds to its canonical path, while the page
// names its documents under the path that the user picked.
bool path_in_bound_folder(std::string_view path, std::string_view bound_folder);

}  // namespace tamsel::knowledge_registry

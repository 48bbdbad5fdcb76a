/*
 * Maps a document's digest and file name to a cache entry path, reads entries back through the
 * full answer tests, and publishes answers with a write-then-rename. persist_cache writes the
 * temporary file before checking the existing entry, and commits only when no entry there passes
 * read_cache.
 */
#include "knowledge_structured/result_cache.h"

#include "knowledge_structured/extraction_answer.h"
#include "util/atomic_file.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/sys_error.h"
#include "util/uuid.h"

namespace tamsel::knowledge_structured {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

std::string key_text(std::string_view sha256, std::string_view file_name) {
    // Only the extension decides the tag: "scan.PDF" gets the PDF tag, "scan.docx" the other.
    std::string key = has_extension_ignoring_case(file_name, "pdf") ? "qv-pdf-fulltext-v2" : "qv-structured-sidecar-v1";
    key += ':';
    key += sha256;
    key += ':';
    key += file_name;
    return key;
}

}  // namespace

std::string cache_path(std::string_view knowledge_root, std::string_view sha256, std::string_view file_name) {
    // The file name enters only through the hash, so its characters never appear in the entry
    // path.
    return child_path(child_path(knowledge_root, kResultCacheDir), sha256_hex(key_text(sha256, file_name)) + ".json");
}

std::optional<std::string> read_cache(std::string_view entry_path, std::string_view file_name,
                                      std::string_view sha256) {
    // Reading stops at the answer limit; an oversized, non-regular or unreadable entry reads as
    // absent.
    BoundedRead read = read_regular_file_bounded(entry_path, kMaxAnswerBytes);
    if (!read.ok()) return std::nullopt;
    // Entries written by persist_cache are already in written form, so they pass in one scan.
    auto answer = parse_result_text(std::move(read.bytes), file_name, sha256);
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

Status persist_cache(std::string_view entry_path, std::string_view answer_text, std::string_view file_name,
                     std::string_view sha256) {
    // The same limit as reading, so a published entry can always be read back.
    if (answer_text.size() > kMaxAnswerBytes) return fail("Indice strutturato oltre il limite");
    auto dir = parent_path(entry_path);
    if (!dir || dir->empty()) return fail("Percorso cache non valido");
    if (int err = make_directories(*dir, kPrivateDir)) return fail("Directory cache: " + system_error_text(err));

    // The temporary file sits in the entry's own folder, so the commit stays within one file
    // system.
    auto tmp = PendingFile::create(*dir, ".tmp-" + new_uuid_v4(), kPrivateFile);
    if (!tmp) return fail("Scrittura cache: " + tmp.error());
    if (auto written = tmp->write_all(answer_text); !written) return fail("Scrittura cache: " + written.error());

    // The first valid entry stays; the temporary file goes with `tmp`.
    if (read_cache(entry_path, file_name, sha256)) return ok_status();
    if (auto published = tmp->commit(entry_path); !published)
        return fail("Pubblicazione cache: " + published.error());
    return ok_status();
}

}  // namespace tamsel::knowledge_structured

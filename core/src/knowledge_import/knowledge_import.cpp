/*
 * Imports one DOCX file: reuses a sound cached version of the same bytes at the same path, or else
 * extracts the text and publishes it; either way it then registers the document. reusable_version
 * lists the path's key folder, and sound_version_text checks each directory in it. The chosen text
 * path and the document digest go to register_docx, and the final answer merges the imported text
 * with the registry record.
 */
#include "knowledge_import/knowledge_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "docx_extract/docx_extract.h"
#include "knowledge_cache/knowledge_cache.h"
#include "knowledge_registry/knowledge_registry.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sys_error.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tamsel::knowledge_import {
namespace {

namespace cache = knowledge_cache;

// cache_hit is true only when the text came from reusable_version.
struct ImportedDocx {
    std::string text;
    std::string cached_text_path;
    bool cache_hit = false;
};

// The text of one version folder when it is a sound version of exactly these
// bytes at this path; nothing otherwise. Each file is tested without
// following links and read with a bound before it is trusted.
std::optional<std::string> sound_version_text(const std::string& version_dir, const std::string& version,
                                              std::string_view document_path, std::string_view document_bytes,
                                              const std::string& document_sha256) {
    auto meta = read_regular_file_bounded(child_path(version_dir, cache::kMetadataFile), cache::kMaxMetadataBytes);
    // Every failure here returns nothing rather than an error, so a damaged version is skipped and
    // the next entry is tried.
    if (!meta.ok()) return std::nullopt;
    auto m = cache::parse_metadata(meta.bytes);
    // Unlike the read-back check, the stored size must equal these bytes' size exactly.
    if (!m || m->schema_version != 1 || m->original_format != "docx" || m->original_path != document_path ||
        m->original_bytes != document_bytes.size() || m->original_sha256 != document_sha256)
        return std::nullopt;
    // Temporary and set-aside folders are directories too, but their names never match a version
    // name, so they are rejected here.
    if (version != cache::version_name(document_sha256, m->content_sha256)) return std::nullopt;
    auto text = read_regular_file_bounded(child_path(version_dir, cache::kTextFile), cache::kMaxTextBytes);
    if (!text.ok() || cache::sha256_bytes(text.bytes) != m->content_sha256) return std::nullopt;
    if (!is_valid_utf8(text.bytes) || is_blank(text.bytes)) return std::nullopt;
    return std::move(text.bytes);
}

// The first sound version of these bytes at this path, in listing order.
Result<std::optional<ImportedDocx>> reusable_version(std::string_view knowledge_root, std::string_view document_path,
                                                     std::string_view document_bytes,
                                                     const std::string& document_sha256) {
    const std::string key_dir = cache::path_key_dir(knowledge_root, document_path);
    DirectoryReader reader;
    int err = reader.open(key_dir);
    // No key folder yet means no version to reuse, not an error.
    if (err == ENOENT) return std::optional<ImportedDocx>{};
    if (err) return fail("Lettura indice cache: " + system_error_text(err));
    DirectoryReader::Entry entry;
    for (;;) {
        // next gives 0 at the end of the listing and a negated errno on failure.
        int n = reader.next(entry);
        if (n == 0) return std::optional<ImportedDocx>{};
        if (n < 0) return fail("Voce cache non leggibile: " + system_error_text(-n));
        if ((err = reader.resolve_type(entry))) return fail("Tipo voce cache: " + system_error_text(err));
        if (entry.type != DT_DIR) continue;
        const std::string version_dir = child_path(key_dir, entry.name);
        // The first sound version in the order the directory lists its entries wins.
        if (auto text = sound_version_text(version_dir, entry.name, document_path, document_bytes, document_sha256))
            return std::optional<ImportedDocx>{
                ImportedDocx{std::move(*text), child_path(version_dir, cache::kTextFile), true}};
    }
}

}  // namespace

nlohmann::ordered_json RegisteredKnowledgeDocx::to_json() const {
    nlohmann::ordered_json j;
    j["text"] = text;
    j["cachedTextPath"] = cached_text_path;
    j["cacheHit"] = cache_hit;
    j["documentId"] = document_id;
    j["sourceId"] = source_id;
    j["originalPath"] = original_path;
    j["originalSha256"] = original_sha256;
    return j;
}

Result<RegisteredKnowledgeDocx> import_and_register_docx_from_bytes(std::string_view knowledge_root,
                                                                    std::string_view source_id,
                                                                    std::string_view document_path,
                                                                    std::string_view document_bytes) {
    if (is_blank(source_id)) return fail("ID fonte Knowledge mancante");
    if (!is_absolute_path(document_path)) return fail("Percorso originale non assoluto");
    if (!is_valid_utf8(document_path)) return fail("Percorso originale non UTF-8");
    // Computed once and used for the reuse check, the cache and registration.
    const std::string document_sha256 = cache::sha256_bytes(document_bytes);

    auto reused = reusable_version(knowledge_root, document_path, document_bytes, document_sha256);
    if (!reused) return std::move(reused).take_error();
    ImportedDocx imported;
    // Reusing a version skips both extraction and publication.
    if (*reused) {
        imported = std::move(**reused);
    } else {
        auto text = docx_extract::extract_docx_text(document_bytes);
        if (!text) return std::move(text).take_error();
        auto path = cache::persist_docx_txt_from_bytes(knowledge_root, document_path, document_bytes, *text);
        if (!path) return std::move(path).take_error();
        imported = ImportedDocx{std::move(*text), std::move(*path), false};
    }

    // Both paths register. If registration fails, a version just published stays in the cache.
    auto record = knowledge_registry::register_docx(knowledge_root, source_id, document_path,
                                                    imported.cached_text_path, document_sha256);
    if (!record) return std::move(record).take_error();
    // Text and cache fields come from the import; identifiers, path and digest come from the
    // registry record.
    RegisteredKnowledgeDocx out;
    out.text = std::move(imported.text);
    out.cached_text_path = std::move(imported.cached_text_path);
    out.cache_hit = imported.cache_hit;
    out.document_id = std::move(record->document_id);
    out.source_id = std::move(record->source_id);
    out.original_path = std::move(record->original_path);
    out.original_sha256 = std::move(record->original_sha256);
    return out;
}

}  // namespace tamsel::knowledge_import

/*
 * Builds the recovery listing for one source's folder: for each registered DOCX record it reports
 * whether the original file is present and gives the verified cached text or the reason it failed.
 * A failing cache read affects only its own item, never the whole listing.
 */
#include "knowledge_recovery/knowledge_recovery.h"

#include <sys/stat.h>

#include <cerrno>

#include "knowledge_cache/knowledge_cache.h"
#include "util/fs_ops.h"

namespace tamsel::knowledge_recovery {
namespace {

// lstat does not follow links, so a link counts as unavailable. ENOENT means missing, and any
// other error means unavailable.
std::string original_status(std::string_view path) {
    struct stat st {};
    int err = lstat_path(path, st);
    if (err == 0) return S_ISREG(st.st_mode) ? "present" : "unavailable";
    return err == ENOENT ? "missing" : "unavailable";
}

}  // namespace

nlohmann::ordered_json RecoveredKnowledgeDocx::to_json() const {
    nlohmann::ordered_json j = knowledge_registry::record_json(record);
    // A missing text or cache error is written as JSON null.
    j["text"] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    j["cacheError"] = cache_error ? nlohmann::ordered_json(*cache_error) : nlohmann::ordered_json(nullptr);
    j["originalStatus"] = original_status;
    return j;
}

Result<std::vector<RecoveredKnowledgeDocx>> recover_registered_docx_for_folder(std::string_view knowledge_root,
                                                                               std::string_view source_id,
                                                                               std::string_view folder_path) {
    auto binding = knowledge_registry::read_knowledge_source_folder(knowledge_root, source_id);
    if (!binding) return std::move(binding).take_error();
    if (!*binding) {
        // Never bound: nothing to recover unless documents were registered.
        auto records = knowledge_registry::read_docx_records_for_source(knowledge_root, source_id);
        if (!records) return std::move(records).take_error();
        // With no binding and no records, the result is an empty list. If records do exist, the
        // bound read below still runs.
        if (records->empty()) return std::vector<RecoveredKnowledgeDocx>{};
    }
    auto records = knowledge_registry::read_bound_docx_records_for_folder(knowledge_root, source_id, folder_path);
    if (!records) return std::move(records).take_error();

    std::vector<RecoveredKnowledgeDocx> out;
    out.reserve(records->size());
    for (auto& record : *records) {
        RecoveredKnowledgeDocx item;
        item.original_status = original_status(record.original_path);
        // A cache failure is recorded on the item and the loop goes on.
        auto text = knowledge_cache::read_verified_cached_docx_txt(knowledge_root, record.original_path,
                                                                   record.original_sha256, record.cached_text_path);
        if (text) item.text = std::move(*text);
        else item.cache_error = text.error();
        // The record is moved only after its fields have been used above.
        item.record = std::move(record);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace tamsel::knowledge_recovery

// Source-folder bindings: a knowledge source is bound once and for good to the
// canonical path of one folder, and every document path of the source must
// lie inside it.
#include <sys/stat.h>

#include <cerrno>

#include "knowledge_registry/knowledge_registry.h"
#include "util/atomic_file.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/sys_error.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tamsel::knowledge_registry {
// The .. test comes first and holds for both forms. Only the parent is resolved, never the final
// name, so a document that is itself a link is judged by where it sits. Example: bound /data/k,
// path /home/u/k/a.docx, with /home/u/k linking to /data/k. The written test fails, the parent
// resolves to /data/k, and /data/k/a.docx passes. A parent that cannot be resolved answers false.
bool path_in_bound_folder(std::string_view path, std::string_view bound_folder) {
    for (std::string_view c : path_components(path))
        if (c == "..") return false;
    if (path_strictly_inside(path, bound_folder)) return true;
    auto parent = parent_path(path);
    auto name = path_file_name(path);
    std::string resolved;
    if (!parent || !name || canonical_path(*parent, resolved) != 0) return false;
    return path_strictly_inside(child_path(resolved, *name), bound_folder);
}

// Hashing the source id gives a fixed-length hex file name whatever bytes the id holds, so an id
// cannot shape the path.
std::string source_binding_path(std::string_view knowledge_root, std::string_view source_id) {
    return child_path(child_path(child_path(knowledge_root, kRegistryDir), kBindingsDir), sha256_hex(source_id) + ".json");
}

// A missing bindings folder or binding file means no binding. Whatever is there must be a real
// folder and a regular file within kMaxBindingBytes, checked with lstat so links are refused. The
// stored source id must equal the one asked for, which rejects a file holding another source's
// binding.
Result<std::optional<KnowledgeFolderBinding>> read_source_binding_unlocked(std::string_view knowledge_root,
                                                                           std::string_view source_id) {
    using None = std::optional<KnowledgeFolderBinding>;
    const std::string file = source_binding_path(knowledge_root, source_id);
    auto dir = parent_path(file);
    if (!dir) return fail("Directory associazioni mancante");
    struct stat st {};
    int err = lstat_path(*dir, st);
    if (err == ENOENT) return None{};
    if (err) return fail("Verifica associazioni: " + system_error_text(err));
    if (!S_ISDIR(st.st_mode)) return fail("Directory associazioni non sicura");

    err = lstat_path(file, st);
    if (err == ENOENT) return None{};
    if (err) return fail("Lettura associazione: " + system_error_text(err));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxBindingBytes)
        return fail("Associazione fonte non sicura");
    auto read = read_regular_file_bounded(
        file, kMaxBindingBytes,
        {"Lettura associazione fonte: ", "Lettura associazione fonte: ", "Associazione fonte non sicura",
         "Associazione fonte troppo grande", "Lettura associazione fonte: ", "Associazione fonte troppo grande"});
    if (!read) return std::move(read).take_error();
    auto binding = parse_binding(*read);
    if (!binding) return fail("Associazione fonte non valida: " + binding.error());
    if (binding->schema_version != 1 || binding->source_id != source_id || !is_absolute_path(binding->folder_path))
        return fail("Associazione fonte incoerente");
    return None{std::move(*binding)};
}

Result<std::optional<KnowledgeFolderBinding>> read_knowledge_source_folder(std::string_view knowledge_root,
                                                                           std::string_view source_id) {
    if (!valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
    auto lock = lock_registry(knowledge_root);
    if (!lock) return std::move(lock).take_error();
    return read_source_binding_unlocked(knowledge_root, source_id);
}

// The folder is checked and canonicalized before the lock is taken. Under the lock, an existing
// binding is answered only if it names the same canonical folder; otherwise the request fails, so
// a binding never changes. A first binding is written only after every earlier record of the
// source is shown to lie in the folder.
Result<KnowledgeFolderBinding> bind_knowledge_source_folder(std::string_view knowledge_root,
                                                            std::string_view source_id,
                                                            std::string_view folder_path) {
    if (!valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
    if (!has_clean_absolute_form(folder_path)) return fail("Percorso cartella non valido");
    struct stat st {};
    if (int err = lstat_path(folder_path, st)) return fail("Cartella non disponibile: " + system_error_text(err));
    // lstat is used, so the folder as given must itself be a directory, not a link to one. Links
    // higher up the path are resolved by canonical_path.
    if (!S_ISDIR(st.st_mode)) return fail("Cartella Knowledge non regolare");
    std::string canonical;
    if (int err = canonical_path(folder_path, canonical)) return fail("Verifica cartella: " + system_error_text(err));
    if (!is_valid_utf8(canonical)) return fail("Percorso cartella non UTF-8");

    auto lock = lock_registry(knowledge_root);
    if (!lock) return std::move(lock).take_error();

    auto existing = read_source_binding_unlocked(knowledge_root, source_id);
    if (!existing) return std::move(existing).take_error();
    if (*existing) {
        if ((*existing)->folder_path == canonical) return std::move(**existing);
        return fail("Fonte gia' associata a un'altra cartella");
    }

    // A first binding: the source's earlier records must all lie in the folder.
    auto records = read_records_unlocked(knowledge_root);
    if (!records) return std::move(records).take_error();
    for (const auto& r : *records) {
        if (r.source_id != source_id) continue;
        // Each record must pass the written test against the folder as given or against its
        // canonical form. Then the original file, if it still exists, must resolve inside the
        // canonical folder, so a link pointing out of the folder fails the binding.
        if (!has_clean_absolute_form(r.original_path) ||
            !(path_strictly_inside(r.original_path, folder_path) || path_in_bound_folder(r.original_path, canonical)))
            return fail("Record preesistente fuori dalla cartella Knowledge");
        std::string original;
        int err = canonical_path(r.original_path, original);
        if (err == ENOENT) continue;  // the file is gone: the record stands as it is
        if (err) return fail("Verifica originale preesistente: " + system_error_text(err));
        if (!path_inside(original, canonical)) return fail("Originale preesistente fuori dalla cartella");
    }

    KnowledgeFolderBinding binding;
    binding.source_id = std::string(source_id);
    binding.folder_path = canonical;

    const std::string file = source_binding_path(knowledge_root, source_id);
    const std::string dir = *parent_path(file);
    if (int err = make_directories(dir, 0777)) return fail("Creazione associazioni: " + system_error_text(err));
    // Checked again with lstat after creation, so a link or file at the bindings path fails
    // instead of receiving the binding.
    if (int err = lstat_path(dir, st)) return fail("Verifica directory: " + system_error_text(err));
    if (!S_ISDIR(st.st_mode)) return fail("Directory associazioni non sicura");

    std::string text;
    try {
        text = binding_json(binding).dump(2);
    } catch (const std::exception& e) {
        return fail(std::string("Serializzazione associazione: ") + e.what());
    }
    // Written, synced and renamed into place like a new record. No backup is needed because, under
    // the lock, no binding file exists at this point.
    auto tmp = PendingFile::create(dir, ".tmp-" + new_uuid_v4() + ".part", 0666);
    if (!tmp) return fail("Creazione associazione: " + tmp.error());
    if (auto s = tmp->write_all(text); !s) return fail("Scrittura associazione: " + s.error());
    if (auto s = tmp->sync(); !s) return fail("Sincronizzazione associazione: " + s.error());
    if (auto s = tmp->commit(file); !s) return fail("Finalizzazione associazione: " + s.error());
    (void)sync_directory(dir);
    return binding;
}

// Four checks run in order: a clean absolute form; the written or parent-resolved path inside the
// bound folder; a final name that is a regular file, not a link; and the fully resolved path
// strictly inside the folder. The lock is held only while the binding is read, so the file checks
// run without it.
Status verify_docx_source_binding(std::string_view knowledge_root, std::string_view source_id,
                                  std::string_view document_path) {
    if (!has_clean_absolute_form(document_path)) return fail("Percorso DOCX non valido");
    auto binding = read_knowledge_source_folder(knowledge_root, source_id);
    if (!binding) return std::move(binding).take_error();
    if (!*binding) return fail("Associazione fonte Knowledge mancante");
    const std::string& folder = (*binding)->folder_path;
    if (!path_in_bound_folder(document_path, folder)) return fail("DOCX fuori dalla cartella Knowledge associata");

    struct stat st {};
    if (int err = lstat_path(document_path, st))
        return fail("Documento originale non disponibile: " + system_error_text(err));
    if (!S_ISREG(st.st_mode)) return fail("DOCX originale non regolare");
    std::string canonical;
    if (int err = canonical_path(document_path, canonical))
        return fail("Risoluzione DOCX fallita: " + system_error_text(err));
    // A path written inside the folder can still resolve outside it through a link further down;
    // this last test catches that case.
    if (!path_strictly_inside(canonical, folder)) return fail("Percorso effettivo DOCX fuori dalla fonte");
    return ok_status();
}

// The folder must canonicalize to exactly the bound path. Records are then read with both forms,
// so documents registered under the path the user picked and under the canonical one are both
// found. The binding and the records are each read under their own lock.
Result<std::vector<DocumentRecord>> read_bound_docx_records_for_folder(std::string_view knowledge_root,
                                                                       std::string_view source_id,
                                                                       std::string_view folder_path) {
    if (!has_clean_absolute_form(folder_path)) return fail("Percorso cartella Knowledge non valido");
    struct stat st {};
    if (int err = lstat_path(folder_path, st))
        return fail("Cartella Knowledge non disponibile: " + system_error_text(err));
    if (!S_ISDIR(st.st_mode)) return fail("Cartella Knowledge non regolare");
    std::string canonical;
    if (int err = canonical_path(folder_path, canonical))
        return fail("Risoluzione cartella Knowledge: " + system_error_text(err));
    if (!is_valid_utf8(canonical)) return fail("Percorso cartella non UTF-8");

    auto binding = read_knowledge_source_folder(knowledge_root, source_id);
    if (!binding) return std::move(binding).take_error();
    if (!*binding) return fail("Associazione Knowledge non presente");
    if ((*binding)->folder_path != canonical) return fail("La cartella non corrisponde alla fonte Knowledge associata");
    return read_docx_records_for_folder(knowledge_root, source_id, folder_path, std::string_view(canonical));
}

}  // namespace tamsel::knowledge_registry

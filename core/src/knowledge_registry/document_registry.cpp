// The document registry: registration, reading with repair of interrupted
// updates, and the filtered readers.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

#include "knowledge_registry/knowledge_registry.h"
#include "knowledge_registry/record_cache.h"
#include "util/atomic_file.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/sys_error.h"
#include "util/unicode_space.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tamsel::knowledge_registry {
namespace {

// Backups are named .backup-<uuid>.bak; the recovery scan finds them by this prefix and suffix
// alone, and the record listing skips them because their extension is not json.
constexpr std::string_view kBackupPrefix = ".backup-";
constexpr std::string_view kBackupSuffix = ".bak";
constexpr std::string_view kDocumentIdPrefix = "doc-";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// A backup worth restoring describes a plausible record.
bool coherent_backup(const DocumentRecord& r) {
    // A backup is restored only when every field has the shape register_docx writes: the doc-
    // prefix followed by a parseable UUID, a SHA-256 hex digest in either case, schema 1, a
    // non-blank source id and absolute paths. Any other file with a backup name fails the whole
    // read rather than being moved into place.
    return starts_with(r.document_id, kDocumentIdPrefix) &&
           parse_uuid(std::string_view(r.document_id).substr(kDocumentIdPrefix.size())).has_value() &&
           is_sha256_hex(r.original_sha256, /*lowercase_only=*/false) && r.schema_version == 1 &&
           !is_blank(r.source_id) && is_absolute_path(r.original_path) && is_absolute_path(r.cached_text_path);
}

// Moves back every valid backup whose record file is missing: the trace of a
// replacement cut short between its two renames.
Status recover_interrupted_updates(const std::string& dir) {
    // Works in two passes. The first reads and checks every backup and decides which to restore,
    // and it renames nothing, so a bad backup found late leaves the folder untouched. The second
    // pass does the renames.
    DirectoryReader reader;
    if (int err = reader.open(dir)) return fail("Lettura backup registro: " + system_error_text(err));
    std::vector<std::pair<std::string, std::string>> restores;
    std::set<std::string> restored_ids;
    DirectoryReader::Entry entry;
    for (;;) {
        int n = reader.next(entry);
        if (n == 0) break;
        if (n < 0) return fail("Voce backup: " + system_error_text(-n));
        const std::string& name = entry.name;
        if (!is_valid_utf8(name) || !starts_with(name, kBackupPrefix) || !ends_with(name, kBackupSuffix)) continue;
        const std::string path = child_path(dir, name);
        struct stat st {};
        // lstat is used, so a link or folder carrying a backup name counts as not regular and
        // fails the read instead of being followed.
        if (int err = lstat_path(path, st)) return fail("Metadati backup: " + system_error_text(err));
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes)
            return fail("Backup registro non sicuro");
        auto read = read_regular_file_bounded(path, kMaxRecordBytes,
                                              {"Lettura backup: ", "Lettura backup: ", "Backup registro non sicuro",
                                               "Backup troppo grande", "Lettura backup: ", "Backup troppo grande"});
        if (!read) return std::move(read).take_error();
        auto record = parse_record(*read);
        if (!record) return fail("Backup non valido: " + record.error());
        if (!coherent_backup(*record)) return fail("Backup con metadati incoerenti");
        // The record's own id, not the backup's name, chooses the destination: a backup holding
        // doc-X is moved to doc-X.json.
        const std::string target = child_path(dir, record->document_id + ".json");
        int err = lstat_path(target, st);
        if (err == 0) continue;  // the record is in place: the backup is a leftover
        if (err != ENOENT) return fail("Verifica record attivo: " + system_error_text(err));
        // Two backups for one missing record leave no way to tell which is newer, so the read
        // fails. While the record is present, any number of leftovers are simply skipped.
        if (!restored_ids.insert(record->document_id).second) return fail("Backup multipli per lo stesso documento");
        restores.emplace_back(path, target);
    }
    for (const auto& [backup, target] : restores) {
        struct stat st {};
        // Checked again right before each rename, because rename would silently replace a record
        // file that appeared after the first pass.
        int err = lstat_path(target, st);
        if (err == 0) return fail("Registro modificato durante il recupero");
        if (err != ENOENT) return fail("Verifica destinazione: " + system_error_text(err));
        if ((err = rename_path(backup, target))) return fail("Ripristino registro fallito: " + system_error_text(err));
    }
    // The directory is synced only when something was renamed. A failed sync is ignored, since the
    // restored files are already in place for this read.
    if (!restores.empty()) (void)sync_directory(dir);
    return ok_status();
}

}  // namespace

// Each listing first repairs interrupted updates, then takes every regular .json entry. It reuses
// cached records whose file stamps are unchanged and parses the rest. Sorting by id gives an order
// independent of directory order, and ids are unique because each one is also a file name.
Result<std::vector<DocumentRecord>> read_records_unlocked(std::string_view knowledge_root) {
    const std::string dir = child_path(knowledge_root, kRegistryDir);
    struct stat st {};
    // A registry folder that stat cannot reach yields an empty list. The cached table for that
    // folder is dropped, so old records are not served if the folder later reappears.
    if (stat_path(dir, st) != 0) {
        forget_cached_records(dir);
        return std::vector<DocumentRecord>{};
    }
    if (auto repaired = recover_interrupted_updates(dir); !repaired) return std::move(repaired).take_error();

    DirectoryReader reader;
    if (int err = reader.open(dir)) return fail("Lettura registro: " + system_error_text(err));
    CachedListing cached(dir);
    std::vector<DocumentRecord> records;
    DirectoryReader::Entry entry;
    for (;;) {
        int n = reader.next(entry);
        if (n == 0) break;
        if (n < 0) return fail("Voce registro: " + system_error_text(-n));
        if (int err = reader.resolve_type(entry)) return fail("Tipo voce: " + system_error_text(err));
        // Only entries typed as regular files go on; links and folders, the bindings folder
        // included, are skipped.
        if (entry.type != DT_REG) continue;
        // The .tmp part files and .bak backups fall out here, because their extension is not json.
        if (!is_valid_utf8(entry.name) || path_extension(entry.name).value_or("") != "json") continue;

        // A record already verified, its file unchanged (the stamps of the
        // file itself, never of a link's target).
        if (reader.lstat_entry(entry, st) == 0)
            if (const DocumentRecord* known = cached.find(entry.name, st)) {
                // The cached copy is used without reparsing. find also copies it into this
                // listing's table, so publish keeps it.
                records.push_back(*known);
                continue;
            }
        const std::string path = child_path(dir, entry.name);
        if (int err = stat_path(path, st)) return fail("Metadati registro: " + system_error_text(err));
        // An oversized record fails the whole listing, not just that entry, and it is caught
        // before the file is opened.
        if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) return fail("Record registro troppo grande");
        // Taken before reading because add keeps the record only if the file's change time lies
        // more than one stamp step before this instant. For example, a change time of exactly 10 s
        // gives a 2 s step, so the record is cached only if the read started after 12 s.
        const std::int64_t read_started = file_clock_now_ns();
        auto read = read_regular_file_bounded(path, kMaxRecordBytes,
                                              {"Lettura record: ", "Lettura record: ", "Record registro incoerente",
                                               "Record registro troppo grande", "Lettura record: ",
                                               "Record registro troppo grande"},
                                              FinalLink::refuse, &st);
        if (!read) return std::move(read).take_error();
        auto record = parse_record(*read);
        if (!record) return fail("Record non valido: " + record.error());
        // A file whose name disagrees with its id, such as a copy of doc-A saved as doc-B.json,
        // fails the listing instead of making doc-A appear twice.
        if (record->schema_version != 1 || entry.name != record->document_id + ".json")
            return fail("Record registro incoerente");
        cached.add(entry.name, st, read_started, *record);
        records.push_back(std::move(*record));
    }
    // Reached only when the whole listing succeeded. publish keeps just this listing's entries, so
    // records whose files vanished drop out of the cache.
    cached.publish();
    std::stable_sort(records.begin(), records.end(),
                     [](const DocumentRecord& a, const DocumentRecord& b) { return a.document_id < b.document_id; });
    return records;
}

// Matching on the pair of source id and original path decides whether this is a new document or an
// update, and an update keeps its document id. An unchanged record is answered without writing
// anything. The lock is held from the read until the return, so the match and the write see one
// state.
Result<DocumentRecord> register_docx(std::string_view knowledge_root, std::string_view source_id,
                                     std::string_view original_path, std::string_view cached_text_path,
                                     std::string_view original_sha256) {
    struct stat st {};
    // The cached text file must already exist as a regular file; stat follows links when checking
    // this.
    if (is_blank(source_id) || !is_absolute_path(original_path) || !is_absolute_path(cached_text_path) ||
        stat_path(cached_text_path, st) != 0 || !S_ISREG(st.st_mode))
        return fail("Parametri registrazione non validi");
    if (!is_sha256_hex(original_sha256, /*lowercase_only=*/false)) return fail("Hash originale non valido");
    if (!is_valid_utf8(original_path)) return fail("Percorso originale non UTF-8");
    if (!is_valid_utf8(cached_text_path)) return fail("Percorso cache non UTF-8");

    auto lock = lock_registry(knowledge_root);
    if (!lock) return std::move(lock).take_error();
    auto records = read_records_unlocked(knowledge_root);
    if (!records) return std::move(records).take_error();

    const DocumentRecord* found = nullptr;
    for (const auto& r : *records)
        if (r.source_id == source_id && r.original_path == original_path) {
            found = &r;
            break;
        }
    // Digests compare byte for byte. The same hash written in upper case instead of lower case
    // counts as a change and rewrites the record under the same id.
    if (found && found->original_sha256 == original_sha256 && found->cached_text_path == cached_text_path)
        return *found;

    const std::string dir = child_path(knowledge_root, kRegistryDir);
    if (int err = make_directories(dir, 0777)) return fail("Creazione registro: " + system_error_text(err));
    DocumentRecord record;
    record.document_id = found ? found->document_id : std::string(kDocumentIdPrefix) + new_uuid_v4();
    record.source_id = std::string(source_id);
    record.original_path = std::string(original_path);
    record.cached_text_path = std::string(cached_text_path);
    record.original_sha256 = std::string(original_sha256);
    const std::string target = child_path(dir, record.document_id + ".json");

    std::string text;
    try {
        text = record_json(record).dump(2);
    } catch (const std::exception& e) {
        return fail(std::string("Serializzazione registro: ") + e.what());
    }
    // Written whole and flushed to the device before the rename, so that a
    // crash leaves the old record or the new one, never a damaged file.
    auto tmp = PendingFile::create(dir, ".tmp-" + new_uuid_v4() + ".part", 0666);
    if (!tmp) return fail("Scrittura temporanea: " + tmp.error());
    if (auto s = tmp->write_all(text); !s) return fail("Scrittura temporanea: " + s.error());
    if (auto s = tmp->sync(); !s) return fail("Scrittura temporanea: " + s.error());

    // A new record has no earlier file to protect, so the temporary file is committed straight to
    // its name.
    if (!found) {
        if (auto s = tmp->commit(target); !s) return fail("Finalizzazione registro: " + s.error());
        (void)sync_directory(dir);
        return record;
    }

    // Replacing takes two renames: the old record moves to a backup, then the temporary file takes
    // its name. A crash between the two leaves only the backup, which the next read restores.
    const std::string backup = child_path(dir, std::string(kBackupPrefix) + new_uuid_v4() + std::string(kBackupSuffix));
    if (int err = rename_path(target, backup)) return fail("Backup registro precedente fallito: " + system_error_text(err));
    if (auto update = tmp->commit(target); !update) {
        // If the commit fails, the old record is moved back. If that also fails, the error names
        // the backup, and a later read restores it while the record file is still missing.
        int restore = rename_path(backup, target);
        if (restore == 0) return fail("Aggiornamento registro fallito: " + update.error());
        const std::string gap(22, ' ');
        return fail("Aggiornamento fallito: " + update.error() + ";" + gap + "ripristino fallito: " +
                    system_error_text(restore) + ";" + gap + "backup disponibile in " + backup);
    }
    (void)sync_directory(dir);
    // A leftover backup is only reported. With the record present, the recovery scan skips it, so
    // the update still stands.
    if (int err = remove_file(backup))
        std::fprintf(stderr, "Backup registro residuo in %s: %s\n", backup.c_str(), system_error_text(err).c_str());
    return record;
}

Result<std::vector<DocumentRecord>> read_docx_records_for_source(std::string_view knowledge_root,
                                                                 std::string_view source_id) {
    if (!valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
    // The lock lives only inside the lambda, so it is released before filtering. The filtered
    // records keep their id order.
    Result<std::vector<DocumentRecord>> records = [&]() -> Result<std::vector<DocumentRecord>> {
        auto lock = lock_registry(knowledge_root);
        if (!lock) return std::move(lock).take_error();
        return read_records_unlocked(knowledge_root);
    }();
    if (!records) return records;
    std::vector<DocumentRecord> out;
    for (auto& r : *records)
        if (r.source_id == source_id) out.push_back(std::move(r));
    return out;
}

namespace {

// Inside the folder by at least one plain name component, no "..".
bool lies_in(std::string_view path, std::string_view folder) {
    // Example with folder /k: /k/a.docx and /k/s/b.docx lie in it, /k itself does not, and any
    // path with a .. component is refused.
    if (!path_strictly_inside(path, folder)) return false;
    for (std::string_view c : path_components(path))
        if (c == "..") return false;
    return true;
}

}  // namespace

// A record passes when its original path lies in the folder as written. When canonical_folder is
// given, a record also passes if its path lies inside that folder once its own parent's links are
// resolved.
Result<std::vector<DocumentRecord>> read_docx_records_for_folder(std::string_view knowledge_root,
                                                                 std::string_view source_id, std::string_view folder,
                                                                 std::optional<std::string_view> canonical_folder) {
    if (!has_clean_absolute_form(folder)) return fail("Percorso cartella Knowledge non valido");
    auto records = read_docx_records_for_source(knowledge_root, source_id);
    if (!records) return records;
    std::vector<DocumentRecord> out;
    for (auto& r : *records)
        if (lies_in(r.original_path, folder) ||
            (canonical_folder && path_in_bound_folder(r.original_path, *canonical_folder)))
            out.push_back(std::move(r));
    return out;
}

}  // namespace tamsel::knowledge_registry

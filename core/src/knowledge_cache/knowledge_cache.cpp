/*
 * Publishes extracted DOCX text into a cache whose folder names come from digests, and reads it
 * back only after checking it again. persist_docx_txt_from_bytes checks its inputs, builds the
 * metadata JSON, and derives the key folder from the path and the version name from the two
 * digests. It reuses an identical version; otherwise it writes both files into a unique temporary
 * folder and hands that folder to put_in_place, which renames it into position and replaces a
 * damaged version if one is there. read_verified_cached_docx_txt takes the opposite direction: it
 * checks that the given path sits where the cache layout puts it, then checks every folder, the
 * metadata and the text digest. version_holds is the byte-for-byte test that both publishing steps
 * use to decide an existing version may stay.
 */
#include "knowledge_cache/knowledge_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/strict_json.h"
#include "util/sys_error.h"
#include "util/unicode_space.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tamsel::knowledge_cache {
namespace {

// Folders and files are readable by the owner only.
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
// Bounds the publish loop. Each retry follows a change another writer made between the lstat and
// the rename.
constexpr int kPublishAttempts = 3;

// parse_metadata reads the values by position, so this order must match its indexes 0 to 5.
constexpr strict_json::FieldRule kMetadataFields[] = {
    {"schemaVersion", strict_json::FieldKind::u32},  {"originalPath", strict_json::FieldKind::string},
    {"originalFormat", strict_json::FieldKind::string}, {"originalBytes", strict_json::FieldKind::u64},
    {"originalSha256", strict_json::FieldKind::string}, {"contentSha256", strict_json::FieldKind::string},
};
constexpr strict_json::RecordShape kMetadataShape{"struct SavedCacheMetadata", kMetadataFields, true};

// True when `version_dir` is a real folder (not a link) whose two files are,
// byte for byte, `text` and `metadata`. Each file is tested with lstat and
// read with a bound before it is compared.
bool version_holds(const std::string& version_dir, std::string_view text, std::string_view metadata) {
    struct stat st {};
    // lstat does not follow a link, so a link or a plain file at the version name fails the test.
    if (lstat_path(version_dir, st) != 0 || !S_ISDIR(st.st_mode)) return false;
    auto content = read_regular_file_bounded(child_path(version_dir, kTextFile), kMaxTextBytes);
    if (!content.ok() || content.bytes != text) return false;
    auto meta = read_regular_file_bounded(child_path(version_dir, kMetadataFile), kMaxMetadataBytes);
    return meta.ok() && meta.bytes == metadata;
}

// Puts the finished temporary folder in place as `version_dir`: by a rename
// when the place is free; when it holds a damaged version, that one is set
// aside first and removed once the new one stands. A publication that loses
// a race to an identical version succeeds.
Status put_in_place(const std::string& key_dir, const std::string& tmp_dir, const std::string& version_dir,
                    std::string_view text, std::string_view metadata) {
    std::string last_error;
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        struct stat st {};
        int err = lstat_path(version_dir, st);
        // The place is free, so one rename publishes the whole folder.
        if (err == ENOENT) {
            err = rename_path(tmp_dir, version_dir);
            if (err == 0) return ok_status();
            // A rename onto a non-empty folder fails with ENOTEMPTY or EEXIST. If another writer
            // has just published the same bytes, the temporary folder is dropped and the call
            // succeeds.
            if ((err == ENOTEMPTY || err == EEXIST) && version_holds(version_dir, text, metadata)) {
                (void)remove_tree(tmp_dir);
                return ok_status();
            }
            last_error = "Finalizzazione cache: " + system_error_text(err);
            if (err == ENOTEMPTY || err == EEXIST) continue;  // another version arrived: replace it
            return fail(last_error);
        }
        // Any lstat error other than ENOENT ends publication.
        if (err != 0) return fail("Verifica cache: " + system_error_text(err));
        // A link or a file at the version name is refused, never replaced.
        if (!S_ISDIR(st.st_mode)) return fail("Cache non valida: percorso non sicuro");
        // An identical version is already in place, so it is kept and only the temporary copy is
        // removed.
        if (version_holds(version_dir, text, metadata)) {
            (void)remove_tree(tmp_dir);
            return ok_status();
        }

        // The damaged version is moved to a uniquely named sibling in the same key folder, which
        // frees its name for the new one.
        const std::string aside = child_path(key_dir, ".corrupt-" + new_uuid_v4());
        err = rename_path(version_dir, aside);
        if (err == ENOENT) {  // moved away meanwhile: start over
            last_error = "Backup cache corrotta: " + system_error_text(err);
            continue;
        }
        if (err != 0) return fail("Backup cache corrotta: " + system_error_text(err));
        // Once the new version is in place, failing to remove the damaged copy does not fail the
        // call; the leftover path goes to stderr.
        int update = rename_path(tmp_dir, version_dir);
        if (update == 0) {
            if (int removal = remove_tree(aside))
                std::fprintf(stderr, "Cache corrotta residua in %s: %s\n", aside.c_str(),
                             system_error_text(removal).c_str());
            return ok_status();
        }
        // The damaged version is moved back so the version name is not left empty. The message
        // tells whether that restore worked.
        int restore = rename_path(aside, version_dir);
        if (restore == 0) return fail("Sostituzione cache fallita: " + system_error_text(update));
        // Thirty spaces separate the three parts of the combined message.
        const std::string gap(30, ' ');
        // The message ends with the set-aside path so the damaged version can be recovered by
        // hand.
        return fail("Sostituzione fallita: " + system_error_text(update) + ";" + gap +
                    "ripristino fallito: " + system_error_text(restore) + ";" + gap + "recupero disponibile in " +
                    aside);
    }
    // Reached only after every attempt ended in continue. The caller then removes the temporary
    // folder.
    return fail(last_error);
}

}  // namespace

std::string sha256_bytes(std::string_view bytes) { return sha256_hex(bytes); }

// Joins as "<doc>:<content>:v1". The reserve of 4 covers the two colons and "v1", so two 64-digit
// digests give 132 bytes, which are then hashed. Changing this text renames every version.
std::string version_name(std::string_view document_sha256, std::string_view content_sha256) {
    std::string joined;
    joined.reserve(document_sha256.size() + content_sha256.size() + 4);
    joined.append(document_sha256).append(":").append(content_sha256).append(":v1");
    return sha256_hex(joined);
}

// Hashes the path text exactly as given, so two spellings of one file get two different key
// folders.
std::string path_key_dir(std::string_view knowledge_root, std::string_view document_path) {
    return child_path(child_path(knowledge_root, kCacheDir), sha256_hex(document_path));
}

// ordered_json keeps the insertion order shown here. version_holds compares these bytes exactly,
// so any change to order, keys or indentation makes existing versions count as damaged and get
// replaced.
std::string metadata_json(const SavedCacheMetadata& m) {
    nlohmann::ordered_json doc;
    doc["schemaVersion"] = m.schema_version;
    doc["originalPath"] = m.original_path;
    doc["originalFormat"] = m.original_format;
    doc["originalBytes"] = m.original_bytes;
    doc["originalSha256"] = m.original_sha256;
    doc["contentSha256"] = m.content_sha256;
    return doc.dump(2);
}

// Each get uses the kind given for that position in kMetadataFields. A reader error is returned
// unchanged.
Result<SavedCacheMetadata> parse_metadata(std::string_view text) {
    auto values = strict_json::read_record(text, kMetadataShape);
    if (!values) return std::move(values).take_error();
    const auto& v = *values;
    SavedCacheMetadata m;
    m.schema_version = v[0].get<std::uint32_t>();
    m.original_path = v[1].get<std::string>();
    m.original_format = v[2].get<std::string>();
    m.original_bytes = v[3].get<std::uint64_t>();
    m.original_sha256 = v[4].get<std::string>();
    m.content_sha256 = v[5].get<std::string>();
    return m;
}

Status regular_file(std::string_view path, std::uint64_t limit) {
    struct stat st {};
    if (int err = lstat_path(path, st)) return fail("File cache non disponibile: " + system_error_text(err));
    // A non-regular file and an oversized one get the same message.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return fail("File cache non sicuro o troppo grande");
    return ok_status();
}

Result<std::string> persist_docx_txt_from_bytes(std::string_view knowledge_root, std::string_view document_path,
                                                std::string_view document_bytes, std::string_view text) {
    if (!is_absolute_path(document_path)) return fail("Percorso originale non assoluto");
    struct stat st {};
    // stat follows links here, unlike the cache checks, so the original may be reached through a
    // link but must end at a regular file.
    if (stat_path(document_path, st) != 0 || !S_ISREG(st.st_mode)) return fail("Documento originale non disponibile");
    if (!has_extension_ignoring_case(document_path, "docx")) return fail("Formato originale non DOCX");
    // The cap is the same one read_verified_cached_docx_txt enforces, so any text published can be
    // read back.
    if (text.size() > kMaxTextBytes || is_blank(text)) return fail("Contenuto TXT vuoto o troppo grande");
    if (!is_valid_utf8(document_path)) return fail("Percorso originale non UTF-8");

    SavedCacheMetadata m;
    m.original_path = std::string(document_path);
    m.original_format = "docx";
    // Size and digest are taken from the bytes the caller passed, not from the file on disk.
    m.original_bytes = document_bytes.size();
    m.original_sha256 = sha256_hex(document_bytes);
    m.content_sha256 = sha256_hex(text);
    std::string metadata;
    // Any exception from serialising becomes a message instead of escaping.
    try {
        metadata = metadata_json(m);
    } catch (const std::exception& e) {
        return fail(std::string("Serializzazione metadati: ") + e.what());
    }
    const std::string key_dir = path_key_dir(knowledge_root, document_path);
    const std::string version_dir = child_path(key_dir, version_name(m.original_sha256, m.content_sha256));
    const std::string text_path = child_path(version_dir, kTextFile);

    // A version of the same name: reused when identical, else replaced below
    // (a link or a file in its place is refused).
    int err = lstat_path(version_dir, st);
    if (err == 0) {
        if (!S_ISDIR(st.st_mode)) return fail("Cache non valida: percorso non sicuro");
        // An identical version already present is returned without writing anything.
        if (version_holds(version_dir, text, metadata)) return text_path;
    } else if (err != ENOENT) {
        return fail("Verifica cache: " + system_error_text(err));
    }

    if ((err = make_directories(key_dir, kPrivateDir))) return fail("Creazione directory cache: " + system_error_text(err));
    // The temporary folder sits inside the key folder, so the publishing rename stays within one
    // folder. The uuid keeps concurrent writers apart.
    const std::string tmp_dir = child_path(key_dir, ".tmp-" + new_uuid_v4());
    if ((err = make_directory(tmp_dir, kPrivateDir))) return fail("Creazione cache temporanea: " + system_error_text(err));

    Status published = [&]() -> Status {
        if (auto s = write_new_file(child_path(tmp_dir, kTextFile), text, kPrivateFile); !s)
            return fail("Scrittura TXT: " + s.error());
        if (auto s = write_new_file(child_path(tmp_dir, kMetadataFile), metadata, kPrivateFile); !s)
            return fail("Scrittura metadati: " + s.error());
        return put_in_place(key_dir, tmp_dir, version_dir, text, metadata);
    }();
    // On success the temporary folder has either become the version or been removed by
    // put_in_place. On failure it is removed here, and a removal error is ignored.
    if (!published) {
        (void)remove_tree(tmp_dir);
        return std::move(published).take_error();
    }
    return text_path;
}

Result<std::string> read_verified_cached_docx_txt(std::string_view knowledge_root, std::string_view document_path,
                                                  std::string_view document_sha256,
                                                  std::string_view cached_text_path) {
    // Digests are compared as text with sha256_hex output, so only lowercase hexadecimal is
    // accepted.
    if (!is_absolute_path(knowledge_root) || !is_absolute_path(document_path) || !is_absolute_path(cached_text_path) ||
        !is_sha256_hex(document_sha256, /*lowercase_only=*/true))
        return fail("Parametri di recupero cache non validi");
    if (!has_extension_ignoring_case(document_path, "docx")) return fail("Formato originale non DOCX");
    if (!is_valid_utf8(document_path)) return fail("Percorso originale non UTF-8");
    // The version folder and the key folder are the first and second parents of the given path.
    auto version_dir = parent_path(cached_text_path);
    if (!version_dir) return fail("Percorso TXT senza directory");
    auto key_dir = parent_path(*version_dir);
    const std::string expected_key_dir = path_key_dir(knowledge_root, document_path);
    // The file name must be content.txt, and the key folder must equal the one derived from root
    // and path, compared by path_components rather than as raw text.
    if (path_file_name(cached_text_path).value_or("") != kTextFile || !key_dir ||
        path_components(*key_dir) != path_components(expected_key_dir))
        return fail("TXT esterno alla struttura cache prevista");

    const std::string cache_dir = child_path(knowledge_root, kCacheDir);
    // Every folder from the root down to the version is checked with lstat, so none of them may be
    // a link.
    for (const std::string& dir : {std::string(knowledge_root), cache_dir, *key_dir, *version_dir}) {
        struct stat st {};
        if (int err = lstat_path(dir, st)) return fail("Directory cache non disponibile: " + system_error_text(err));
        if (!S_ISDIR(st.st_mode)) return fail("Directory cache non sicura");
    }

    const std::string metadata_path = child_path(*version_dir, kMetadataFile);
    if (auto s = regular_file(metadata_path, kMaxMetadataBytes); !s) return std::move(s).take_error();
    auto meta_read = read_regular_file_bounded(
        metadata_path, kMaxMetadataBytes,
        {"Apertura metadati cache: ", "Lettura metadati cache: ", "File cache non sicuro o troppo grande",
         "File cache non sicuro o troppo grande", "Lettura metadati cache: ", "Metadati cache troppo grandi"});
    if (!meta_read) return std::move(meta_read).take_error();
    auto m = parse_metadata(*meta_read);
    if (!m) return fail("Metadati cache non validi: " + m.error());
    // The metadata must agree with the registry's path and digest. The size must lie between 1 and
    // kMaxOriginalBytes.
    if (m->schema_version != 1 || m->original_format != "docx" || m->original_path != document_path ||
        m->original_sha256 != document_sha256 || m->original_bytes < 1 || m->original_bytes > kMaxOriginalBytes ||
        !is_sha256_hex(m->content_sha256, /*lowercase_only=*/true))
        return fail("Metadati cache incoerenti con il registro");
    // The folder name must be the version name of the stored digests, so a metadata file copied
    // into another version's folder is rejected.
    if (path_file_name(*version_dir).value_or("") != version_name(m->original_sha256, m->content_sha256))
        return fail("Versione cache non corrispondente agli hash");

    const std::string text_path = child_path(*version_dir, kTextFile);
    if (auto s = regular_file(text_path, kMaxTextBytes); !s) return std::move(s).take_error();
    auto text_read = read_regular_file_bounded(
        text_path, kMaxTextBytes,
        {"Apertura TXT cache: ", "Lettura TXT cache: ", "File cache non sicuro o troppo grande",
         "File cache non sicuro o troppo grande", "Lettura TXT cache: ", "TXT cache danneggiato o non corrispondente"});
    if (!text_read) return std::move(text_read).take_error();
    // The text must hash to the digest stored in the metadata before it is returned.
    if (sha256_hex(*text_read) != m->content_sha256) return fail("TXT cache danneggiato o non corrispondente");
    if (!is_valid_utf8(*text_read)) return fail("TXT cache non UTF-8");
    if (is_blank(*text_read)) return fail("TXT cache vuoto");
    return text_read;
}

}  // namespace tamsel::knowledge_cache

/*
 * Writes and reads the per-source registry of verified structured extractions. register_extraction
 * checks the identity, the source binding and that the result-cache entry reads back. It then
 * creates one new record file named by the path key, a fixed-width time and a uuid, and prunes the
 * document's older records. entries_for_path lists one key's files newest first, and parse_record
 * and record_json convert between a Record and its JSON text.
 */
#include "knowledge_structured_registry/structured_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "knowledge_registry/knowledge_registry.h"
#include "knowledge_structured/result_cache.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/strict_json.h"
#include "util/sys_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/utf8_lossy.h"
#include "util/uuid.h"

namespace tamsel::knowledge_structured_registry {
namespace {

using strict_json::FieldKind;

// parse_record reads the values by position, so this order fixes which index holds which field.
constexpr strict_json::FieldRule kRecordFields[] = {
    {"version", FieldKind::u32},        {"sourceId", FieldKind::string}, {"originalPath", FieldKind::string},
    {"originalSha256", FieldKind::string}, {"filename", FieldKind::string},
};
constexpr strict_json::RecordShape kRecordShape{"struct Record", kRecordFields};

constexpr std::size_t kKeyLength = 64;

// A record file name of the key: "<key>-" ... ".json".
bool record_name_of(std::string_view name, std::string_view key) {
    return name.size() >= kKeyLength + 1 && name.substr(0, kKeyLength) == key && name[kKeyLength] == '-' &&
           name.ends_with(".json");
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    // Only A-F need changing for hex digests; every other character is copied unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Nanoseconds since the epoch in 20 digits.
Result<std::string> registration_time() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return fail("Orologio di sistema prima del 1970");
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    char text[32];
    // Zero padding makes text order match numeric order: "00000000000000000999" sorts before
    // "00000000000000001000", while unpadded "999" would sort after "1000". Twenty digits hold any
    // unsigned 64-bit count.
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(ns));
    return std::string(text);
}

// Removes the document's records past the three newest; entries that are
// not regular files stay and still count among the three.
void prune(std::string_view dir, std::string_view key) {
    auto entries = entries_for_path(dir, key);
    if (!entries) return;
    // The entries come newest first, so indexes 3 and up are the older records; a failed listing
    // leaves every record in place.
    for (std::size_t i = kRecordsKept; i < entries->size(); ++i) {
        struct stat st {};
        if (lstat_path((*entries)[i], st) == 0 && S_ISREG(st.st_mode)) (void)remove_file((*entries)[i]);
    }
}

}  // namespace

std::string record_json(const Record& r) {
    nlohmann::ordered_json j;
    j["version"] = r.version;
    j["sourceId"] = r.source_id;
    j["originalPath"] = r.original_path;
    j["originalSha256"] = r.original_sha256;
    j["filename"] = r.filename;
    return j.dump();
}

Result<Record> parse_record(std::string_view text) {
    auto v = strict_json::read_record(text, kRecordShape);
    if (!v) return std::move(v).take_error();
    auto version = (*v)[0].get<std::uint32_t>();
    // The version arrives as a 32-bit integer and must fit the record's 8-bit field: 300 fails and
    // 255 passes.
    if (version > 255) return fail("invalid value: integer `" + std::to_string(version) + "`, expected u8");
    Record r;
    r.version = static_cast<std::uint8_t>(version);
    r.source_id = (*v)[1].get<std::string>();
    r.original_path = (*v)[2].get<std::string>();
    r.original_sha256 = (*v)[3].get<std::string>();
    r.filename = (*v)[4].get<std::string>();
    return r;
}

std::string folder(std::string_view knowledge_root, std::string_view source_id) {
    // The source id is hashed, so its text never becomes a path component.
    return child_path(child_path(knowledge_root, kRegistryDir), sha256_hex(source_id));
}

std::string path_key(std::string_view path) { return sha256_hex(utf8_lossy(path)); }

Status ensure_regular_dir(std::string_view dir) {
    if (int err = make_directories(dir, 0777)) return fail("Creazione registro strutturato: " + system_error_text(err));
    struct stat st {};
    // lstat after creation refuses a link or a non-folder standing at the folder's place.
    if (int err = lstat_path(dir, st)) return fail("Registro strutturato: " + system_error_text(err));
    if (!S_ISDIR(st.st_mode)) return fail("Registro strutturato non regolare");
    return ok_status();
}

Result<std::vector<std::string>> entries_for_path(std::string_view registry_folder, std::string_view key) {
    DirectoryReader reader;
    if (int err = reader.open(registry_folder)) return fail("Lettura registro: " + system_error_text(err));
    std::vector<std::string> names;
    std::size_t budget = kMaxFolderEntries;
    DirectoryReader::Entry entry;
    for (;;) {
        int r = reader.next(entry);
        if (r == 0) break;
        if (r < 0) return fail("Voce registro: " + system_error_text(-r));
        if (budget-- == 0) return fail("Registro strutturato troppo grande");
        std::string name = utf8_lossy(entry.name);
        // The match is tested on the lossy text, while the raw name is kept so the path opens the
        // actual file.
        if (record_name_of(name, key)) names.push_back(std::move(entry.name));
    }
    // All names of one key share the 65-byte prefix, so descending byte order puts the newest
    // registration first.
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(child_path(registry_folder, name));
    return paths;
}

Status register_extraction(std::string_view knowledge_root, std::string_view source_id, std::string_view path,
                           std::string_view sha256) {
    if (!knowledge_registry::valid_source_id(source_id) || !has_clean_absolute_form(path) ||
        !is_sha256_hex(sha256, /*lowercase_only=*/false))
        return fail("Identita' documento strutturato non valida");
    if (auto bound = knowledge_registry::verify_docx_source_binding(knowledge_root, source_id, path); !bound)
        return std::move(bound).take_error();
    auto name = path_file_name(path);
    if (!name || !is_valid_utf8(*name)) return fail("Nome originale non valido");
    const std::string entry = knowledge_structured::cache_path(knowledge_root, sha256, *name);
    // Nothing is registered unless the cached answer for this digest and name reads back, so each
    // new record points at an entry that passed at that moment.
    if (!knowledge_structured::read_cache(entry, *name, sha256))
        return fail("Estrazione strutturata non verificata: registro non aggiornato");

    const std::string dir = folder(knowledge_root, source_id);
    if (auto made = ensure_regular_dir(dir); !made) return made;
    if (!is_valid_utf8(path)) return fail("Percorso originale non UTF-8");

    Record record;
    record.source_id = std::string(source_id);
    record.original_path = std::string(path);
    record.original_sha256 = lowercase(sha256);
    record.filename = std::string(*name);
    std::string bytes;
    // nlohmann's dump throws on invalid UTF-8 by default; the path is tested just above, and the
    // catch turns any throw into a failure.
    try {
        bytes = record_json(record);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The limit matches the recovery reader, which skips larger record files.
    if (bytes.size() > kMaxRecordBytes) return fail("Record troppo grande");

    auto time = registration_time();
    if (!time) return std::move(time).take_error();
    const std::string key = path_key(path);
    // The uuid keeps apart two registrations of one path in the same nanosecond; O_EXCL never
    // overwrites an existing record, and O_NOFOLLOW refuses a link.
    const std::string file = child_path(dir, key + "-" + *time + "-" + new_uuid_v4() + ".json");
    int fd = open_path(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return fail("Creazione record: " + system_error_text(-fd));
    UniqueFd out(fd);
    int err = write_all(out.get(), bytes);
    // fdatasync runs before success is reported. On a write or sync error the partial file is
    // closed and removed, so no truncated record stays behind.
    if (!err && ::fdatasync(out.get()) != 0) err = errno;
    if (err) {
        out.reset();
        (void)remove_file(file);
        return fail("Scrittura record: " + system_error_text(err));
    }
    // The file is closed before pruning; the new record is the newest of its key, so pruning never
    // removes it.
    out.reset();
    prune(dir, key);
    return ok_status();
}

}  // namespace tamsel::knowledge_structured_registry

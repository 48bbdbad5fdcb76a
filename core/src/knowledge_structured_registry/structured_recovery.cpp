/*
 * Answers, for documents whose extraction failed, the cached answer of their newest valid
 * registered extraction. recover first validates the request against the source's bound folder and
 * turns the failed paths and directories into a coverage test. It then groups the registry
 * folder's entries by their 64-hex-digit key and takes, in each group, the newest record that
 * parses and belongs to this source and folder. A record yields an item only if its document is
 * covered, still bound, hashes to the recorded digest now and has a cache entry that still reads
 * back.
 */
#include "knowledge_structured_registry/structured_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "knowledge_registry/knowledge_registry.h"
#include "knowledge_structured/result_cache.h"
#include "knowledge_structured_registry/structured_registry.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/sys_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/utf8_lossy.h"

namespace tamsel::knowledge_structured_registry {
namespace {

constexpr std::size_t kKeyLength = 64;
constexpr std::size_t kHashBlock = 65'536;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A registry entry name that may hold a record: "<64 hex digits>-...json",
// longer than 70 characters; answers its key.
std::optional<std::string> group_key(std::string_view name) {
    // A name as register_extraction writes it has the key, a dash, a 20-digit time, another dash
    // and a uuid before ".json". Requiring more than 70 characters keeps name[64] in range.
    if (name.size() <= 70 || !name.ends_with(".json") || name[kKeyLength] != '-') return std::nullopt;
    if (!std::all_of(name.begin(), name.begin() + kKeyLength, is_hex)) return std::nullopt;
    return std::string(name.substr(0, kKeyLength));
}

// What a request may name: a clean absolute path strictly inside the bound
// folder, as written or reached through links to its folder.
bool inside_binding(std::string_view path, std::string_view bound_folder) {
    return has_clean_absolute_form(path) && knowledge_registry::path_in_bound_folder(path, bound_folder);
}

// The newest record of a group that belongs to the request, or nothing.
std::optional<Record> newest_matching_record(const std::vector<std::string>& paths, std::string_view source_id,
                                             std::string_view bound_folder) {
    // `paths` arrives sorted newest first, so the first record that passes is the newest matching
    // one. A link, a non-regular file, a file over 8 KiB or an unparsable one is skipped, not
    // treated as an error.
    for (const std::string& path : paths) {
        struct stat st {};
        if (lstat_path(path, st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes)
            continue;
        BoundedRead read = read_regular_file_bounded(path, kMaxRecordBytes);
        if (!read.ok()) continue;
        auto record = parse_record(read.bytes);
        if (!record) continue;
        const Record& r = *record;
        auto name = path_file_name(r.original_path);
        auto key = path_key_from_record_name(path);
        // The record must be version 1 and belong to this source. Its path must lie in the bound
        // folder, its last component must equal the filename field, and it must be stored under
        // the key of its own original path, so a record copied under another document's key is
        // ignored.
        if (r.version == 1 && r.source_id == source_id && is_sha256_hex(r.original_sha256, false) &&
            inside_binding(r.original_path, bound_folder) && name && is_valid_utf8(*name) && *name == r.filename &&
            key && path_key(r.original_path) == *key)
            return std::move(*record);
    }
    return std::nullopt;
}

}  // namespace

std::string recovered_json(const std::vector<RecoveredStructured>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        // A comma precedes every item but the first, since `out` stays "[" until one is written;
        // path and digest are quoted by nlohmann, while the result is inserted as stored JSON
        // text.
        if (out.size() > 1) out += ',';
        out += R"({"path":)";
        out += nlohmann::json(item.path).dump();
        out += R"(,"originalSha256":)";
        out += nlohmann::json(item.original_sha256).dump();
        out += R"(,"result":)";
        out += item.result;
        out += R"(,"cacheHit":true})";
    }
    out += ']';
    return out;
}

std::optional<std::string> current_file_sha(std::string_view path) {
    struct stat st {};
    if (lstat_path(path, st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes)
        return std::nullopt;
    // O_NOFOLLOW refuses a link swapped in after the lstat, and O_NONBLOCK keeps the open from
    // waiting if a FIFO took the file's place.
    int fd = open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    UniqueFd file(fd);
    Sha256 digest;
    std::string block;
    std::uint64_t total = 0;
    for (;;) {
        block.clear();
        if (read_at_most(file.get(), kHashBlock, block) != 0) return std::nullopt;
        if (block.empty()) break;
        // The limit is checked again while reading, since the file can grow after lstat; reaching
        // 48 MiB plus one byte answers nothing.
        total += block.size();
        if (total > kMaxDocumentBytes) return std::nullopt;
        digest.update(block);
    }
    return digest.finish_hex();
}

std::optional<std::string> path_key_from_record_name(std::string_view record_path) {
    auto name = path_file_name(record_path);
    if (!name || !is_valid_utf8(*name) || name->size() < kKeyLength) return std::nullopt;
    // A character boundary: the 65th byte, if any, does not continue a character.
    if (name->size() > kKeyLength && (static_cast<unsigned char>((*name)[kKeyLength]) & 0xC0) == 0x80)
        return std::nullopt;
    return std::string(name->substr(0, kKeyLength));
}

std::string comparable_path(std::string_view path) {
    std::string text = utf8_lossy(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

Result<std::vector<RecoveredStructured>> recover(std::string_view knowledge_root, std::string_view source_id,
                                                 std::string_view folder_path,
                                                 const std::vector<std::string>& failed_paths,
                                                 const std::vector<std::string>& failed_directories) {
    using List = std::vector<RecoveredStructured>;
    if (!knowledge_registry::valid_source_id(source_id) || !has_clean_absolute_form(folder_path) ||
        failed_paths.size() + failed_directories.size() > kMaxFailedEntries)
        return fail("Richiesta recupero strutturato non valida");

    auto binding = knowledge_registry::read_knowledge_source_folder(knowledge_root, source_id);
    if (!binding) return std::move(binding).take_error();
    if (!*binding) return fail("Fonte Knowledge non associata");
    const std::string bound = (*binding)->folder_path;

    std::string canonical;
    // After links are resolved, the requested folder must match the bound folder component by
    // component.
    if (int err = canonical_path(folder_path, canonical))
        return fail("Cartella Knowledge non disponibile: " + system_error_text(err));
    if (path_components(canonical) != path_components(bound))
        return fail("Associazione cartella Knowledge non corrispondente");
    // Every failed entry must fall inside the bound folder, even one that matches no record; a
    // single stray entry fails the whole request.
    for (const auto* list : {&failed_paths, &failed_directories})
        for (const std::string& p : *list)
            if (!inside_binding(p, bound)) return fail("Percorso errore fuori dalla Knowledge");
    // The empty answer comes only after validation, so a bad request with empty lists still fails.
    if (failed_paths.empty() && failed_directories.empty()) return List{};

    std::unordered_set<std::string> failed;
    for (const auto& p : failed_paths) failed.insert(comparable_path(p));
    std::vector<std::string> failed_prefixes;
    for (const auto& d : failed_directories) {
        std::string prefix = comparable_path(d);
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        failed_prefixes.push_back(prefix + "/");
    }
    auto covered = [&](const std::string& path) {
        std::string text = comparable_path(path);
        if (failed.contains(text)) return true;
        return std::any_of(failed_prefixes.begin(), failed_prefixes.end(),
                           [&](const std::string& prefix) { return text.starts_with(prefix); });
    };

    const std::string dir = folder(knowledge_root, source_id);
    struct stat st {};
    // A registry folder that stat cannot reach answers an empty list, not an error. lstat then
    // refuses one reached through a link, because the link itself is not a folder.
    if (stat_path(dir, st) != 0) return List{};
    if (int err = lstat_path(dir, st)) return fail(system_error_text(err));
    if (!S_ISDIR(st.st_mode)) return fail("Registro strutturato non regolare");

    std::map<std::string, std::vector<std::string>> groups;
    DirectoryReader reader;
    if (int err = reader.open(dir)) return fail(system_error_text(err));
    std::size_t budget = kMaxFolderEntries;
    DirectoryReader::Entry entry;
    for (;;) {
        int r = reader.next(entry);
        if (r == 0) break;
        if (r < 0) return fail(system_error_text(-r));
        // At most kMaxFolderEntries (30,000) entries are read; one more fails the request instead
        // of answering part of it.
        if (budget-- == 0) return fail("Registro strutturato troppo grande");
        // The key comes from the lossy text of the name, but the path keeps the raw name bytes so
        // that the file can be opened.
        if (auto key = group_key(utf8_lossy(entry.name))) groups[*key].push_back(child_path(dir, entry.name));
    }

    List recovered;
    std::unordered_set<std::string> taken;
    for (auto& [key, paths] : groups) {
        // Names in a group share their key, so descending order sorts by the 20-digit time and
        // puts the newest first.
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return path_file_name(a).value_or("") > path_file_name(b).value_or("");
        });
        auto record = newest_matching_record(paths, source_id, bound);
        if (!record || !covered(record->original_path)) continue;
        if (!taken.insert(record->original_path).second) continue;
        // A duplicate path is skipped, and so is a document that is no longer bound or whose
        // current bytes hash differently from the record; only then is its cached answer offered.
        if (!knowledge_registry::verify_docx_source_binding(knowledge_root, source_id, record->original_path)) continue;
        auto current = current_file_sha(record->original_path);
        if (!current || *current != record->original_sha256) continue;
        auto cached = knowledge_structured::read_cache(
            knowledge_structured::cache_path(knowledge_root, record->original_sha256, record->filename),
            record->filename, record->original_sha256);
        if (!cached) continue;
        recovered.push_back({record->original_path, record->original_sha256, std::move(*cached)});
    }
    return recovered;
}

}  // namespace tamsel::knowledge_structured_registry

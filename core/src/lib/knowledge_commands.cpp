/*
 * Implements the knowledge commands that import, verify, list and recover DOCX documents, and the
 * command that binds a source folder. Each command first runs quick checks on its arguments and on
 * the granted scope, then does its file work inside blocking_step, which turns any escaping
 * exception into the command's error text. The three folder commands share test_folder_command,
 * which also answers the knowledge root under the local data directory. The two document commands
 * check the source binding again right before reading the file under a size limit. Results are
 * answered as ordered JSON or, for verification, as a boolean.
 */
#include "lib/knowledge_commands.h"

#include <sys/stat.h>

#include <exception>

#include "knowledge_import/knowledge_import.h"
#include "knowledge_recovery/knowledge_recovery.h"
#include "knowledge_registry/knowledge_registry.h"
#include "lib/scope/granted_scope.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/sys_error.h"

namespace tamsel::knowledge_commands {
namespace {

namespace registry = knowledge_registry;

// Name of the knowledge root's entry under the local data directory; see knowledge_root.
constexpr std::string_view kKnowledgeDir = "knowledge-cache";

// The messages of the three folder commands, which differ by command.
struct FolderMessages {
    // Each failing step of a folder command has its own text; those ending in a colon and a space
    // get the system error or exception text appended.
    std::string_view metadata_failed;
    std::string_view not_a_directory;
    std::string_view canonical_failed;
    std::string_view canonical_outside;
    std::string_view worker_failed;
};

// Each of the three sets follows the field order of FolderMessages: metadata, not a directory,
// canonical failure, canonical outside, worker failure.
constexpr FolderMessages kBindMessages{
    "Cartella non disponibile: ", "Il percorso non indica una directory regolare", "Verifica percorso cartella: ",
    "Percorso effettivo fuori dalle cartelle autorizzate", "Associazione interrotta: "};
constexpr FolderMessages kListMessages{
    "Cartella Knowledge non disponibile: ", "La fonte Knowledge non e' una directory regolare",
    "Risoluzione cartella Knowledge: ", "Percorso effettivo della cartella non autorizzato",
    "Lettura registro interrotta: "};
constexpr FolderMessages kRecoverMessages{"Cartella Knowledge non disponibile: ", "Cartella Knowledge non regolare",
                                          "Risoluzione cartella: ", "Percorso effettivo non autorizzato",
                                          "Recupero DOCX interrotto: "};

// Runs the file work of a command. Nothing it does may end the process: a
// failure that escapes it (memory exhausted, an internal fault) becomes the
// command's failed-worker message.
template <class Work>
auto blocking_step(std::string_view worker_prefix, Work&& work) -> decltype(work()) {
    // The return type is work's own Result type, so the fail value from either catch converts to
    // what the command answers.
    try {
        return work();
    } catch (const std::exception& e) {
        return fail(std::string(worker_prefix) + e.what());
    } catch (...) {
        // Also catches thrown values that are not std::exception.
        return fail(std::string(worker_prefix) + "errore sconosciuto");
    }
}

// The folder tests common to bind, list and recover; answers the knowledge root.
Result<std::string> test_folder_command(AppHandle& app, std::string_view source_id, std::string_view folder_path,
                                        const FolderMessages& m) {
    // String checks come first, then the scope test on the path as given, and only after them any
    // access to the file system.
    if (!registry::valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
    if (!has_clean_absolute_form(folder_path)) return fail("Percorso cartella Knowledge non valido");
    if (!in_granted_scope(app, folder_path)) return fail("Cartella Knowledge non autorizzata");
    struct stat st {};
    // lstat does not follow a final link, so a link standing for the folder fails the directory
    // test below even when it points to a directory.
    if (int err = lstat_path(folder_path, st)) return fail(std::string(m.metadata_failed) + system_error_text(err));
    if (!S_ISDIR(st.st_mode)) return fail(std::string(m.not_a_directory));
    std::string canonical;
    // The resolved path is tested against the scope again, so a granted path that leads elsewhere
    // through a link in one of its components is refused.
    if (int err = canonical_path(folder_path, canonical))
        return fail(std::string(m.canonical_failed) + system_error_text(err));
    if (!in_granted_scope(app, canonical)) return fail(std::string(m.canonical_outside));
    auto root = knowledge_root(app);
    // The root is answered only to a folder that has passed every test, and the root's own error
    // is wrapped in the data directory message.
    if (!root) return fail("Directory dati non disponibile: " + root.error());
    return root;
}

// A whole document is read with the limit tested on the reported size and
// again on the bytes read, opened without blocking and without following a
// link swapped in since the binding test.
constexpr BoundedReadMessages kImportRead{"Apertura DOCX fallita: ", "Metadati DOCX: ", "Il percorso non indica un file",
                                          "DOCX troppo grande", "Lettura DOCX: ", "DOCX oltre il limite consentito"};
// Here the third and fourth messages are the same text, so a file that is not regular and one that
// is too large read alike.
constexpr BoundedReadMessages kOriginalRead{"Apertura originale: ",
                                            "Metadati originale: ",
                                            "Originale non regolare o troppo grande",
                                            "Originale non regolare o troppo grande",
                                            "Lettura originale: ",
                                            "Originale oltre il limite consentito"};

// Only A to Z are folded, so hex digests match in either case; for example AB12 equals ab12.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

// An empty or relative local data directory gives an error; otherwise this answers the
// knowledge-cache entry under it.
Result<std::string> knowledge_root(const AppHandle& app) {
    const auto& dir = app.dirs().local_data;
    if (dir.empty() || !dir.is_absolute()) return fail("unknown local data directory");
    return child_path(dir.string(), kKnowledgeDir);
}

bool in_granted_scope(AppHandle& app, std::string_view path) {
    // With no GrantedScope in the shared state, every path is refused.
    auto* scope = app.state().try_get<GrantedScope>();
    return scope && scope->is_allowed(path);
}

Result<nlohmann::ordered_json> import_docx_for_knowledge(AppHandle& app, std::string_view path,
                                                         std::string_view source_id) {
    // These checks touch no file; the extension test ignores case, so Report.DOCX passes.
    if (!registry::valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
    if (!is_absolute_path(path)) return fail("Percorso DOCX non assoluto");
    if (!has_extension_ignoring_case(path, "docx")) return fail("Formato non supportato: richiesto DOCX");
    if (!in_granted_scope(app, path)) return fail("Documento fuori dalle cartelle autorizzate");
    auto root = knowledge_root(app);
    if (!root) return fail("Directory dati non disponibile: " + root.error());

    // The binding is verified again inside the work, just before the read, and the read refuses
    // more than kMaxDocumentBytes.
    return blocking_step("Importazione interrotta: ", [&]() -> Result<nlohmann::ordered_json> {
        if (auto bound = registry::verify_docx_source_binding(*root, source_id, path); !bound)
            return std::move(bound).take_error();
        auto bytes = read_regular_file_bounded(path, kMaxDocumentBytes, kImportRead);
        if (!bytes) return std::move(bytes).take_error();
        auto imported = knowledge_import::import_and_register_docx_from_bytes(*root, source_id, path, *bytes);
        if (!imported) return std::move(imported).take_error();
        return imported->to_json();
    });
}

Result<bool> verify_knowledge_original_sha(AppHandle& app, std::string_view path, std::string_view source_id,
                                           std::string_view expected_sha256) {
    // A bad source id and a malformed digest give the same message; the digest may be upper or
    // lower case hex.
    if (!registry::valid_source_id(source_id) || !is_sha256_hex(expected_sha256, /*lowercase_only=*/false))
        return fail("Richiesta verifica originale non valida");
    if (!is_absolute_path(path) || !in_granted_scope(app, path))
        return fail("Documento fuori dalle cartelle autorizzate");
    auto root = knowledge_root(app);
    if (!root) return fail("Dati Knowledge non disponibili: " + root.error());

    return blocking_step("Verifica interrotta: ", [&]() -> Result<bool> {
        if (auto bound = registry::verify_docx_source_binding(*root, source_id, path); !bound)
            return std::move(bound).take_error();
        auto bytes = read_regular_file_bounded(path, kMaxDocumentBytes, kOriginalRead);
        if (!bytes) return std::move(bytes).take_error();
        // A mismatch is a successful false, not an error; errors come only from the checks, the
        // binding and the read.
        return equal_ignoring_ascii_case(sha256_hex(*bytes), expected_sha256);
    });
}

Result<nlohmann::ordered_json> bind_knowledge_source_folder(AppHandle& app, std::string_view source_id,
                                                            std::string_view folder_path) {
    // Every folder test passes before the registry is asked to bind.
    auto root = test_folder_command(app, source_id, folder_path, kBindMessages);
    if (!root) return std::move(root).take_error();
    return blocking_step(kBindMessages.worker_failed, [&]() -> Result<nlohmann::ordered_json> {
        auto binding = registry::bind_knowledge_source_folder(*root, source_id, folder_path);
        if (!binding) return std::move(binding).take_error();
        return registry::binding_json(*binding);
    });
}

Result<nlohmann::ordered_json> list_registered_docx_for_knowledge(AppHandle& app, std::string_view source_id,
                                                                  std::string_view folder_path) {
    auto root = test_folder_command(app, source_id, folder_path, kListMessages);
    if (!root) return std::move(root).take_error();
    return blocking_step(kListMessages.worker_failed, [&]() -> Result<nlohmann::ordered_json> {
        auto records = registry::read_bound_docx_records_for_folder(*root, source_id, folder_path);
        if (!records) return std::move(records).take_error();
        // When the folder has no records, the answer is an empty JSON array, not an error.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& r : *records) list.push_back(registry::record_json(r));
        return list;
    });
}

Result<nlohmann::ordered_json> recover_registered_docx_for_knowledge(AppHandle& app, std::string_view source_id,
                                                                     std::string_view folder_path) {
    auto root = test_folder_command(app, source_id, folder_path, kRecoverMessages);
    if (!root) return std::move(root).take_error();
    return blocking_step(kRecoverMessages.worker_failed, [&]() -> Result<nlohmann::ordered_json> {
        auto items = knowledge_recovery::recover_registered_docx_for_folder(*root, source_id, folder_path);
        if (!items) return std::move(items).take_error();
        // One JSON value per recovered item, in the order the recovery answered them.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& item : *items) list.push_back(item.to_json());
        return list;
    });
}

}  // namespace tamsel::knowledge_commands

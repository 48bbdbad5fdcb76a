/*
 * Runs the three structured knowledge commands. Each checks its arguments, resolves the knowledge
 * root and reads the bound document inside blocking_step. The import hashes those bytes and
 * answers from the result cache when the entry for that digest and name reads back. Otherwise it
 * runs the sidecar on the whole document, then persists and registers the answer. The page preview
 * requires the digest the caller already holds, runs the sidecar for one page and tests its answer
 * field by field; recovery hands its request to knowledge_structured_registry::recover.
 */
#include "knowledge_structured/structured_commands.h"

#include <nlohmann/json.hpp>

#include "knowledge_registry/knowledge_registry.h"
#include "knowledge_structured/extraction_answer.h"
#include "knowledge_structured/extractor_runner.h"
#include "knowledge_structured/result_cache.h"
#include "knowledge_structured_registry/structured_recovery.h"
#include "knowledge_structured_registry/structured_registry.h"
#include "lib/knowledge_commands.h"
#include "util/bounded_read.h"
#include "util/path_form.h"
#include "util/sha256.h"
#include "util/utf8.h"

namespace tamsel::knowledge_structured {
namespace {

namespace registry = knowledge_registry;
using knowledge_commands::blocking_step;
using knowledge_commands::in_granted_scope;
using knowledge_commands::knowledge_root;

// Highest page a preview may request; pages count from 1.
constexpr std::uint32_t kMaxPage = 1000;
constexpr std::uint64_t kMaxImageSide = 4000;

// Its too_large_read text doubles as the failure for a document that reads as zero bytes.
constexpr BoundedReadMessages kDocumentRead{"Apertura documento: ",
                                            "Metadati documento: ",
                                            "Documento non regolare o oltre 48 MiB",
                                            "Documento non regolare o oltre 48 MiB",
                                            "Lettura documento: ",
                                            "Documento vuoto o troppo grande"};
constexpr BoundedReadMessages kPdfRead{"Apertura PDF: ",
                                       "Metadati PDF: ",
                                       "PDF vuoto, troppo grande o non regolare",
                                       "PDF vuoto, troppo grande o non regolare",
                                       "Lettura PDF: ",
                                       "PDF oltre il limite",
                                       "PDF vuoto, troppo grande o non regolare"};

// The bytes of a document of the source, read after its binding test,
// opened without following a link swapped in since.
Result<std::string> read_bound_document(std::string_view root, std::string_view source_id, std::string_view path,
                                        const BoundedReadMessages& messages) {
    if (auto bound = registry::verify_docx_source_binding(root, source_id, path); !bound)
        return std::move(bound).take_error();
    return read_regular_file_bounded(path, kMaxDocumentBytes, messages);
}

// The last path component when it is valid UTF-8.
std::optional<std::string> document_name(std::string_view path) {
    auto name = path_file_name(path);
    if (!name || !is_valid_utf8(*name)) return std::nullopt;
    return std::string(*name);
}

// Splices text together: `answer` must already be JSON and goes in unescaped, and the hex digest
// needs no escaping. The fixed text is 48 characters, so with a 64-character digest the output is
// the answer plus 112 characters and fits the reservation.
std::string structured_import_json(std::string_view answer, std::string_view sha256, bool cache_hit) {
    std::string out;
    out.reserve(answer.size() + 128);
    out += R"({"result":)";
    out += answer;
    out += R"(,"originalSha256":")";
    out += sha256;
    out += R"(","cacheHit":)";
    out += cache_hit ? "true}" : "false}";
    return out;
}

// A non-negative integer of the answer, when it is one.
std::optional<std::uint64_t> unsigned_field(const nlohmann::json& answer, const char* key) {
    auto it = answer.find(key);
    // nlohmann marks only non-negative integers as unsigned, so -3, 2.0 and "4" all answer
    // nothing.
    if (it == answer.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

bool string_field_is(const nlohmann::json& answer, const char* key, std::string_view expected) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The tests of a page answer against the request and the bytes read.
bool page_answer_matches(const nlohmann::json& answer, std::string_view sha256, std::string_view file_name,
                         std::uint32_t page) {
    if (!answer.is_object() || !string_field_is(answer, "sha256", sha256) ||
        !string_field_is(answer, "filename", file_name))
        return false;
    auto answered_page = unsigned_field(answer, "page");
    if (!answered_page || *answered_page != page) return false;
    auto image = answer.find("image");
    if (image == answer.end() || !image->is_string() ||
        !image->get_ref<const std::string&>().starts_with("data:image/png;base64,"))
        return false;
    // Each side must lie in 1..4000; a width of 0 or 4001 rejects the whole answer.
    for (const char* side : {"width", "height"}) {
        auto v = unsigned_field(answer, side);
        if (!v || *v < 1 || *v > kMaxImageSide) return false;
    }
    auto pages = unsigned_field(answer, "pageCount");
    // The document must reach the requested page: page 5 with pageCount 4 fails, and with
    // pageCount 5 it passes.
    return pages && *pages >= page;
}

}  // namespace

Result<std::string> extract_structured_for_knowledge(AppHandle& app, const ResourceDir& resources,
                                                     std::string_view path, std::string_view source_id) {
    // All checks run before any file is opened, and the root is resolved only once the path is
    // absolute, structured and in scope.
    if (!registry::valid_source_id(source_id)) return fail("ID Knowledge non valido");
    if (!is_absolute_path(path) || !structured_extension(path))
        return fail("Documento strutturato o percorso non supportato");
    if (!in_granted_scope(app, path)) return fail("Documento fuori dallo scope autorizzato");
    auto root = knowledge_root(app);
    if (!root) return fail("Directory dati non disponibile: " + root.error());

    auto bytes = blocking_step("Lettura interrotta: ", [&]() -> Result<std::string> {
        auto read = read_bound_document(*root, source_id, path, kDocumentRead);
        // A zero-byte document fails inside the step with the too-large message, so it is never
        // hashed or sent to the extractor.
        if (read && read->empty()) return fail(std::string(kDocumentRead.too_large_read));
        return read;
    });
    if (!bytes) return std::move(bytes).take_error();

    // The cache entry is keyed by the digest of the bytes just read and by the file name, so an
    // edited or renamed document misses it.
    const std::string sha256 = sha256_hex(*bytes);
    auto name = document_name(path);
    if (!name) return fail("Nome documento non valido");
    const std::string entry = cache_path(*root, sha256, *name);
    // On a hit the extractor never runs and `resources` is never consulted; a failed registration
    // is dropped and the cached answer still returns.
    if (auto cached = read_cache(entry, *name, sha256)) {
        (void)knowledge_structured_registry::register_extraction(*root, source_id, path, sha256);
        return structured_import_json(*cached, sha256, true);
    }

    if (!resources) return fail("Risorse app non disponibili: " + resources.error());
    auto program = sidecar_path(*resources);
    if (!program) return std::move(program).take_error();
    // `bytes` is moved into the call; no page means the whole document.
    auto output = invoke_sidecar(*program, *name, ocr_root(*resources), std::move(*bytes), std::nullopt);
    if (!output) return std::move(output).take_error();
    auto answer = parse_result_text(std::move(*output), *name, sha256);
    if (!answer) return std::move(answer).take_error();

    (void)persist_cache(entry, *answer, *name, sha256);
    (void)knowledge_structured_registry::register_extraction(*root, source_id, path, sha256);
    return structured_import_json(*answer, sha256, false);
}

Result<std::string> render_knowledge_pdf_page(AppHandle& app, const ResourceDir& resources, std::string_view path,
                                              std::string_view source_id, std::string_view expected_sha256,
                                              std::uint32_t page) {
    // Uppercase hex is accepted for the expected digest, and a page outside 1..1000 fails before
    // the path is examined.
    if (!registry::valid_source_id(source_id) || !is_sha256_hex(expected_sha256, /*lowercase_only=*/false) ||
        page < 1 || page > kMaxPage)
        return fail("Richiesta pagina PDF non valida");
    if (!is_absolute_path(path) || !has_extension_ignoring_case(path, "pdf") || !in_granted_scope(app, path))
        return fail("PDF non autorizzato");
    auto root = knowledge_root(app);
    if (!root) return fail("Dati Knowledge non disponibili: " + root.error());

    auto bytes = blocking_step("Lettura PDF interrotta: ", [&]() -> Result<std::string> {
        return read_bound_document(*root, source_id, path, kPdfRead);
    });
    if (!bytes) return std::move(bytes).take_error();
    if (bytes->empty()) return fail(std::string(kPdfRead.too_large_read));

    const std::string sha256 = sha256_hex(*bytes);
    // A digest other than the caller's means the file changed since it was loaded, so nothing is
    // rendered from the new bytes.
    if (!same_digest_text(sha256, expected_sha256))
        return fail("Documento modificato: ricarica la Knowledge prima di visualizzare la fonte");
    auto name = document_name(path);
    if (!name) return fail("Nome PDF non valido");
    if (!resources) return fail("Risorse app non disponibili: " + resources.error());
    auto program = sidecar_path(*resources);
    if (!program) return std::move(program).take_error();

    // A page image may exceed the default output limit, so it gets kMaxPageImageOutput (8 MiB)
    // with its own message.
    SidecarLimits limits;
    limits.max_output = kMaxPageImageOutput;
    limits.output_too_large = "Anteprima PDF troppo grande";
    auto output = invoke_sidecar(*program, *name, ocr_root(*resources), std::move(*bytes), page, limits);
    if (!output) return std::move(output).take_error();
    auto answer = read_answer_json(*output);
    if (!answer) return fail("Risposta anteprima PDF non valida");
    // The answer is passed back only after it describes these bytes, this name and this page; dump
    // re-serialises it compactly.
    if (!page_answer_matches(*answer, sha256, *name, page)) return fail("Anteprima PDF incoerente con la fonte");
    return answer->dump();
}

Result<std::string> recover_registered_structured_for_knowledge(AppHandle& app, std::string_view source_id,
                                                                std::string_view folder_path,
                                                                const std::vector<std::string>& failed_paths,
                                                                const std::vector<std::string>& failed_directories) {
    if (!is_absolute_path(folder_path) || !in_granted_scope(app, folder_path))
        return fail("Cartella Knowledge non autorizzata");
    auto root = knowledge_root(app);
    if (!root) return fail("Directory dati non disponibile: " + root.error());
    // The source id is validated inside recover, which runs in the blocking step together with its
    // whole registry scan.
    return blocking_step("Recupero strutturato interrotto: ", [&]() -> Result<std::string> {
        auto items =
            knowledge_structured_registry::recover(*root, source_id, folder_path, failed_paths, failed_directories);
        if (!items) return std::move(items).take_error();
        return knowledge_structured_registry::recovered_json(*items);
    });
}

}  // namespace tamsel::knowledge_structured

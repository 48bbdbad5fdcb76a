#include "lib/knowledge_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "knowledge_registry/knowledge_registry.h"
#include "lib/dispatcher.h"
#include "lib/scope/granted_scope.h"
#include "support/file_text.h"
#include "support/docx_fixture.h"
#include "support/temp_tree.h"
#include "support/test_app.h"
#include "util/sha256.h"

namespace tamsel {
namespace {

namespace kc = knowledge_commands;
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::RecordingResolver;
using testing::TempTree;
using testing::TestApp;

void make_sized(const fs::path& p, off_t size) {
    testing::write_text(p, "");
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? "" : r.error();
}

class KnowledgeCommandsTest : public ::testing::Test {
protected:
    TempTree t;
    TestApp app;
    std::shared_ptr<GrantedScope> scope = std::make_shared<GrantedScope>();
    fs::path docs = t.dir("docs");
    std::string folder = docs.string();

    void SetUp() override {
        app.app_dirs.local_data = t.dir("data");
        app.shared.manage(scope);
        ASSERT_TRUE(scope->allow_directory(docs, true).ok());
    }
    std::string root() const { return (app.app_dirs.local_data / "knowledge-cache").string(); }

    std::string doc(const std::string& name, const std::string& text) {
        fs::path p = docs / name;
        testing::write_text(p, testing::docx_with_text(text));
        return p.string();
    }
    void bind(const std::string& source = "s") {
        auto r = kc::bind_knowledge_source_folder(app, source, folder);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    ordered_json import_ok(const std::string& path, const std::string& source = "s") {
        auto r = kc::import_docx_for_knowledge(app, path, source);
        EXPECT_TRUE(r.ok()) << path << ": " << r.error();
        return r.ok() ? *r : ordered_json();
    }
    std::string import_error(const std::string& path, const std::string& source = "s") {
        return error_of(kc::import_docx_for_knowledge(app, path, source));
    }
};

std::vector<std::string> keys_of(const ordered_json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

TEST_F(KnowledgeCommandsTest, ImportAnswersTheDocumentAndReusesItsVerifiedText) {
    bind();
    std::string path = doc("Relazione.docx", "Primo paragrafo");
    ordered_json first = import_ok(path);
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"text", "cachedTextPath", "cacheHit", "documentId", "sourceId",
                                                        "originalPath", "originalSha256"}));
    EXPECT_EQ(first["text"], "Primo paragrafo");
    EXPECT_EQ(first["cacheHit"], false);
    EXPECT_EQ(first["originalPath"], path);
    EXPECT_EQ(first["originalSha256"], sha256_hex(testing::read_text(path)));
    EXPECT_EQ(first["cachedTextPath"].get<std::string>().rfind(root() + "/v1/" + sha256_hex(path) + "/", 0), 0u);

    ordered_json second = import_ok(path);
    EXPECT_EQ(second["cacheHit"], true);
    EXPECT_EQ(second["cachedTextPath"], first["cachedTextPath"]);
    EXPECT_EQ(second["documentId"], first["documentId"]);

    // A changed file: a new version beside the old one, the same document id.
    testing::write_text(path, testing::docx_with_text("Testo cambiato"));
    ordered_json changed = import_ok(path);
    EXPECT_EQ(changed["cacheHit"], false);
    EXPECT_EQ(changed["documentId"], first["documentId"]);
    EXPECT_NE(changed["cachedTextPath"], first["cachedTextPath"]);
    EXPECT_TRUE(fs::exists(first["cachedTextPath"].get<std::string>()));

    // The same bytes under another path are extracted again, under another key.
    std::string copy = (docs / "Copia.DOCX").string();
    fs::copy_file(path, copy);
    ordered_json other = import_ok(copy);
    EXPECT_EQ(other["cacheHit"], false);
    EXPECT_NE(other["documentId"], first["documentId"]);
}

TEST_F(KnowledgeCommandsTest, ADamagedCachedTextIsExtractedAgain) {
    bind();
    std::string path = doc("a.docx", "Originale");
    std::string cached = import_ok(path)["cachedTextPath"];
    testing::write_text(cached, "manomesso");
    ordered_json again = import_ok(path);
    EXPECT_EQ(again["cacheHit"], false);
    EXPECT_EQ(again["cachedTextPath"], cached);
    EXPECT_EQ(testing::read_text(cached), "Originale");
}

TEST_F(KnowledgeCommandsTest, ImportTestsInTheirOrder) {
    std::string good = doc("a.docx", "x");
    t.file("data/own.docx");
    const std::string id256 = std::string(256, 'x');
    struct Case {
        std::string path, source, message;
    };
    const Case cases[] = {
        {good, id256, "Associazione fonte Knowledge mancante"},  // 256 bytes pass the id test
        {good, std::string(257, 'x'), "ID fonte Knowledge non valido"},
        {good, " " + std::string(255, 'x') + " ", "ID fonte Knowledge non valido"},
        {good, " \t ", "ID fonte Knowledge non valido"},
        {"", " ", "ID fonte Knowledge non valido"},
        {"docs/a.docx", "s", "Percorso DOCX non assoluto"},
        {folder + "/a.docx.bak", "s", "Formato non supportato: richiesto DOCX"},
        {folder + "/.docx", "s", "Formato non supportato: richiesto DOCX"},
        {folder + "/a.pdf", "s", "Formato non supportato: richiesto DOCX"},
        {folder + "/A.DOCX", "s", "Associazione fonte Knowledge mancante"},
        {t.str("elsewhere/a.docx"), "s", "Documento fuori dalle cartelle autorizzate"},
        {t.str("data/own.docx"), "s", "Documento fuori dalle cartelle autorizzate"},  // the app's own folder
        {folder + "/.hidden.docx", "s", "Documento fuori dalle cartelle autorizzate"},
    };
    for (const auto& c : cases) EXPECT_EQ(import_error(c.path, c.source), c.message) << c.path;
    EXPECT_FALSE(fs::exists(fs::path(root()) / "v1"));

    TestApp no_dirs;
    no_dirs.shared.manage(scope);
    EXPECT_EQ(error_of(kc::import_docx_for_knowledge(no_dirs, good, "s")).rfind("Directory dati non disponibile: ", 0),
              0u);
}

TEST_F(KnowledgeCommandsTest, ImportFailuresOfTheFileWork) {
    bind();
    std::string bad = (docs / "bad.docx").string();
    testing::write_text(bad, testing::zip_archive({{"word/other.xml", "x"}}));
    EXPECT_EQ(import_error(bad), "DOCX privo di word/document.xml");
    // Nothing on disk from a document that could not be read.
    EXPECT_FALSE(fs::exists(fs::path(root()) / "v1"));
    EXPECT_EQ(kc::list_registered_docx_for_knowledge(app, "s", folder)->size(), 0u);

    fs::path big = docs / "big.docx";
    make_sized(big, kc::kMaxDocumentBytes + 1);
    EXPECT_EQ(import_error(big.string()), "DOCX troppo grande");
    make_sized(big, kc::kMaxDocumentBytes);  // read whole, then found not to be an archive
    EXPECT_EQ(import_error(big.string()).rfind("Archivio DOCX non valido: ", 0), 0u);

    std::string good = doc("good.docx", "x");
    fs::create_directories(fs::path(root()) / "v1");
    testing::write_text(fs::path(root()) / "v1" / sha256_hex(good), "a file where a folder belongs");
    EXPECT_EQ(import_error(good).rfind("Lettura indice cache: ", 0), 0u);

    ASSERT_EQ(::mkfifo((docs / "pipe.docx").c_str(), 0600), 0);
    EXPECT_EQ(import_error((docs / "pipe.docx").string()), "DOCX originale non regolare");
}

TEST_F(KnowledgeCommandsTest, DigestTest) {
    bind();
    std::string path = doc("a.docx", "x");
    std::string digest = sha256_hex(testing::read_text(path));
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(kc::verify_knowledge_original_sha(app, path, "s", digest).value(), true);
    EXPECT_EQ(kc::verify_knowledge_original_sha(app, path, "s", upper).value(), true);
    EXPECT_EQ(kc::verify_knowledge_original_sha(app, path, "s", sha256_hex("other")).value(), false);
    testing::write_text(docs / "scan.pdf", "%PDF-1.7");
    EXPECT_EQ(kc::verify_knowledge_original_sha(app, (docs / "scan.pdf").string(), "s", sha256_hex("%PDF-1.7")).value(),
              true);

    make_sized(docs / "big.pdf", kc::kMaxDocumentBytes + 1);
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{path, digest.substr(1)}, "Richiesta verifica originale non valida"},
        {{path, digest + "a"}, "Richiesta verifica originale non valida"},
        {{path, digest.substr(1) + "g"}, "Richiesta verifica originale non valida"},
        {{"docs/a.docx", digest}, "Documento fuori dalle cartelle autorizzate"},
        {{t.str("outside.docx"), digest}, "Documento fuori dalle cartelle autorizzate"},
        {{(docs / "big.pdf").string(), digest}, "Originale non regolare o troppo grande"},
        {{(docs / "missing.pdf").string(), digest}, "Documento originale non disponibile: "},
    };
    for (const auto& [args, message] : cases) {
        std::string err = error_of(kc::verify_knowledge_original_sha(app, args.first, "s", args.second));
        EXPECT_EQ(err.rfind(message, 0), 0u) << args.first << ": " << err;
    }
    EXPECT_EQ(error_of(kc::verify_knowledge_original_sha(app, path, " ", digest)),
              "Richiesta verifica originale non valida");
}

TEST_F(KnowledgeCommandsTest, FolderCommandsTestInOrderWithTheirOwnSentences) {
    using Fn = Result<ordered_json> (*)(AppHandle&, std::string_view, std::string_view);
    struct Command {
        Fn fn;
        std::vector<std::string> messages;  // metadata, not a directory
    };
    const Command commands[] = {
        {kc::bind_knowledge_source_folder, {"Cartella non disponibile: ", "Il percorso non indica una directory regolare"}},
        {kc::list_registered_docx_for_knowledge,
         {"Cartella Knowledge non disponibile: ", "La fonte Knowledge non e' una directory regolare"}},
        {kc::recover_registered_docx_for_knowledge, {"Cartella Knowledge non disponibile: ", "Cartella Knowledge non regolare"}},
    };
    t.dir("docs/sub");
    t.link("docs/link", t.path("docs/sub"));
    t.file("docs/file.txt");
    t.dir("data/picked-never");
    for (const auto& c : commands) {
        const std::pair<std::string, std::string> cases[] = {
            {folder, ""},
            {folder + "/./sub//", ""},
            {folder + "/sub/../sub", "Percorso cartella Knowledge non valido"},
            {"docs", "Percorso cartella Knowledge non valido"},
            {t.str("elsewhere"), "Cartella Knowledge non autorizzata"},
            {t.str("data/picked-never"), "Cartella Knowledge non autorizzata"},
            {folder + "/.git", "Cartella Knowledge non autorizzata"},
            {folder + "/missing", c.messages[0]},
            {folder + "/link", c.messages[1]},
            {folder + "/file.txt", c.messages[1]},
        };
        for (const auto& [path, message] : cases) {
            std::string err = error_of(c.fn(app, std::string(257, 'x'), path));
            EXPECT_EQ(err, "ID fonte Knowledge non valido") << path;
            err = error_of(c.fn(app, "fresh", path));
            if (message.empty()) {
                // Past the tests; what follows is the command's own work.
                EXPECT_TRUE(err.find("non autorizzat") == std::string::npos) << path << ": " << err;
            } else {
                EXPECT_EQ(err.rfind(message, 0), 0u) << path << ": " << err;
            }
        }
    }
}

TEST_F(KnowledgeCommandsTest, BindListAndRecover) {
    auto binding = kc::bind_knowledge_source_folder(app, "s", folder + "/");
    ASSERT_TRUE(binding.ok()) << binding.error();
    EXPECT_EQ(binding->dump(), R"({"schemaVersion":1,"sourceId":"s","folderPath":")" + folder + R"("})");
    t.dir("docs/sub");
    EXPECT_EQ(error_of(kc::bind_knowledge_source_folder(app, "s", folder + "/sub")),
              "Fonte gia' associata a un'altra cartella");

    std::string a = doc("a.docx", "Alfa");
    std::string b = doc("sub/b.docx", "Beta");
    std::string c = doc("c.docx", "Gamma");
    ordered_json ia = import_ok(a), ib = import_ok(b), ic = import_ok(c);

    auto list = kc::list_registered_docx_for_knowledge(app, "s", folder);
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(keys_of((*list)[0]), (std::vector<std::string>{"schemaVersion", "documentId", "sourceId", "originalPath",
                                                             "cachedTextPath", "originalSha256"}));
    EXPECT_EQ(error_of(kc::list_registered_docx_for_knowledge(app, "s", folder + "/sub")),
              "La cartella non corrisponde alla fonte Knowledge associata");

    // b's file is gone, c's content was edited in the cache, a stays.
    fs::remove(b);
    testing::write_text(ic["cachedTextPath"].get<std::string>(), "edited");
    auto rec = kc::recover_registered_docx_for_knowledge(app, "s", folder);
    ASSERT_TRUE(rec.ok()) << rec.error();
    ASSERT_EQ(rec->size(), 3u);
    std::map<std::string, ordered_json> by_path;
    for (const auto& item : *rec) by_path[item["originalPath"]] = item;
    EXPECT_EQ(keys_of(by_path[a]), (std::vector<std::string>{"schemaVersion", "documentId", "sourceId", "originalPath",
                                                             "cachedTextPath", "originalSha256", "text", "cacheError",
                                                             "originalStatus"}));
    EXPECT_EQ(by_path[a]["text"], "Alfa");
    EXPECT_TRUE(by_path[a]["cacheError"].is_null());
    EXPECT_EQ(by_path[a]["originalStatus"], "present");
    EXPECT_EQ(by_path[b]["text"], "Beta");
    EXPECT_EQ(by_path[b]["originalStatus"], "missing");
    EXPECT_TRUE(by_path[c]["text"].is_null());
    EXPECT_EQ(by_path[c]["cacheError"], "TXT cache danneggiato o non corrispondente");
    EXPECT_EQ(by_path[c]["originalStatus"], "present");
    // The elements keep the records' order.
    for (std::size_t i = 0; i < rec->size(); ++i) EXPECT_EQ((*rec)[i]["documentId"], (*list)[i]["documentId"]);

    // A path that now names a folder, or a link, is unavailable.
    fs::create_directory(b);
    fs::remove(a);
    fs::create_symlink(c, a);
    rec = kc::recover_registered_docx_for_knowledge(app, "s", folder);
    for (const auto& item : *rec) {
        if (item["originalPath"] != c) {
            EXPECT_EQ(item["originalStatus"], "unavailable") << item["originalPath"];
        }
    }
}

TEST_F(KnowledgeCommandsTest, RecoveryOfUnboundSources) {
    auto empty = kc::recover_registered_docx_for_knowledge(app, "never", folder);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->dump(), "[]");
    // Records without a binding (registered directly) cannot be placed.
    std::string cached = t.file("somewhere/content.txt", "x").string();
    ASSERT_TRUE(knowledge_registry::register_docx(root(), "orphan", folder + "/a.docx", cached, sha256_hex("x")).ok());
    EXPECT_EQ(error_of(kc::recover_registered_docx_for_knowledge(app, "orphan", folder)),
              "Associazione Knowledge non presente");
}

TEST_F(KnowledgeCommandsTest, ADigestInCapitalsCannotBeReadBack) {
    bind();
    std::string path = doc("a.docx", "x");
    ordered_json imported = import_ok(path);
    std::string upper = imported["originalSha256"];
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    ASSERT_TRUE(knowledge_registry::register_docx(root(), "s", path, imported["cachedTextPath"].get<std::string>(), upper).ok());
    auto rec = kc::recover_registered_docx_for_knowledge(app, "s", folder);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ((*rec)[0]["cacheError"], "Parametri di recupero cache non validi");
}

TEST_F(KnowledgeCommandsTest, AFolderReachedThroughALinkedParentWorks) {
    fs::path via = t.link("via", t.root());
    std::string linked_folder = (via / "docs").string();
    ASSERT_TRUE(scope->allow_directory(linked_folder, true).ok());
    auto binding = kc::bind_knowledge_source_folder(app, "s", linked_folder);
    ASSERT_TRUE(binding.ok()) << binding.error();
    EXPECT_EQ((*binding)["folderPath"], folder);  // canonical
    doc("a.docx", "Alfa");
    std::string through_link = linked_folder + "/a.docx";
    ordered_json imported = import_ok(through_link);
    EXPECT_EQ(imported["originalPath"], through_link);
    auto rec = kc::recover_registered_docx_for_knowledge(app, "s", linked_folder);
    ASSERT_TRUE(rec.ok()) << rec.error();
    ASSERT_EQ(rec->size(), 1u);
    EXPECT_EQ((*rec)[0]["text"], "Alfa");
    EXPECT_EQ(kc::list_registered_docx_for_knowledge(app, "s", folder)->size(), 1u);
}

TEST_F(KnowledgeCommandsTest, ThroughTheDispatcherManyImportsAtOnce) {
    bind();
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(doc("d" + std::to_string(i) + ".docx", "Documento " + std::to_string(i)));
    std::vector<std::shared_ptr<RecordingResolver>> answers;
    for (int round = 0; round < 3; ++round)
        for (const auto& p : paths) {
            auto r = std::make_shared<RecordingResolver>();
            answers.push_back(r);
            ASSERT_TRUE(dispatch_command(
                CommandMessage{"import_docx_for_knowledge", {{"path", p}, {"sourceId", "s"}}, &app, r}));
        }
    app.join_tasks();
    std::map<std::string, std::set<std::string>> ids;
    for (const auto& r : answers) {
        ASSERT_EQ(r->answers(), 1);
        ASSERT_TRUE(r->ok()) << r->text();
        auto j = nlohmann::json::parse(r->text());
        ids[j["originalPath"]].insert(j["documentId"]);
    }
    ASSERT_EQ(ids.size(), paths.size());
    for (const auto& [path, set] : ids) EXPECT_EQ(set.size(), 1u) << path;
    auto recover = std::make_shared<RecordingResolver>();
    dispatch_command(CommandMessage{"recover_registered_docx_for_knowledge", {{"sourceId", "s"}, {"folderPath", folder}},
                                    &app, recover});
    app.join_tasks();
    ASSERT_TRUE(recover->ok()) << recover->text();
    EXPECT_EQ(nlohmann::json::parse(recover->text()).size(), paths.size());
}

}  // namespace
}  // namespace tamsel

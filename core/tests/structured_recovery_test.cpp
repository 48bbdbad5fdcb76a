/*
 * Tests recovery of structured extractions from the registry. recover receives the documents and
 * folders whose extraction failed and returns, for each matching document, its newest registered
 * extraction, provided that record is readable, belongs to the source and names the file's current
 * digest. Requests are validated first, in a fixed order. The tests then cover how failed folders
 * match documents, which record decides, a documents folder reached through a link, the command
 * wrapper that serializes the list, and the cap on entries in the registry folder.
 */
#include "knowledge_structured_registry/structured_recovery.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "knowledge_structured/extractor_runner.h"
#include "knowledge_structured/structured_commands.h"
#include "knowledge_structured_registry/structured_registry.h"
#include "support/structured_fixture.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured_registry {
namespace {

namespace fs = std::filesystem;
using testing::StructuredTest;
using Paths = std::vector<std::string>;

class StructuredRecovery : public StructuredTest {
protected:
    // Calls recover with the fixture's root, using the documents folder when no folder is given.
    Result<std::vector<RecoveredStructured>> recover_in(const Paths& failed, const Paths& dirs = {},
                                                        const std::string& folder_path = "",
                                                        const std::string& source = "s") {
        return recover(root(), source, folder_path.empty() ? docs.string() : folder_path, failed, dirs);
    }
    // Returns "(riuscito)" on success, so a success differs from any expected error.
    std::string recover_error(const Paths& failed, const Paths& dirs = {}, const std::string& folder_path = "",
                              const std::string& source = "s") {
        auto r = recover_in(failed, dirs, folder_path, source);
        return r.ok() ? "(riuscito)" : r.error();
    }
    // The paths recovered, sorted (the order is unspecified).
    Paths recovered_paths(const Paths& failed, const Paths& dirs = {}) {
        auto r = recover_in(failed, dirs);
        EXPECT_TRUE(r.ok()) << r.error();
        Paths out;
        if (r.ok())
            for (const auto& item : *r) out.push_back(item.path);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Extracts every path once with a valid fake, then removes the program
    // so that a later extraction fails as in a failed scan.
    void extracted(const Paths& paths) {
        counting_fake();
        for (const auto& p : paths) extract_ok(p);
        fs::remove(resources / "extractor" / "qv-extractor");
    }
};

// Each case breaks one rule with the earlier ones met: an over-long source, a relative folder, a
// folder spelled with .. even though it names the documents folder, 5,001 failed paths, an unbound
// source, a folder other than the bound one, and a bound folder that is missing, whose OS error is
// passed on. The last cases use failed entries that are outside the folder, the folder itself,
// relative, or contain .. segments.
TEST_F(StructuredRecovery, RequestTestsInTheirOrder) {
    const std::string inside = doc("a.pdf", "a");
    t.file("fuori/b.pdf", "b");
    fs::create_directories(docs / "sotto");
    Paths many(5'001, inside);
    struct Case {
        Paths failed, dirs;
        std::string folder, source, error;
    };
    const Case cases[] = {
        {{}, {}, "", std::string(257, 's'), "Richiesta recupero strutturato non valida"},
        {{}, {}, "relativa", "s", "Richiesta recupero strutturato non valida"},
        {{}, {}, (docs / ".." / "docs").string(), "s", "Richiesta recupero strutturato non valida"},
        {many, {}, "", "s", "Richiesta recupero strutturato non valida"},
        {{}, {}, "", "non associata", "Fonte Knowledge non associata"},
        {{}, {}, (docs / "sotto").string(), "s", "Associazione cartella Knowledge non corrispondente"},
        {{inside}, {}, (docs / "manca").string(), "s",
         "Cartella Knowledge non disponibile: No such file or directory (os error 2)"},
        {{t.str("fuori/b.pdf")}, {}, "", "s", "Percorso errore fuori dalla Knowledge"},
        {{inside}, {docs.string()}, "", "s", "Percorso errore fuori dalla Knowledge"},  // the folder itself
        {{"docs/a.pdf"}, {}, "", "s", "Percorso errore fuori dalla Knowledge"},
        {{(docs / "sotto" / ".." / "a.pdf").string()}, {}, "", "s", "Percorso errore fuori dalla Knowledge"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recover_error(c.failed, c.dirs, c.folder, c.source), c.error) << c.error << " " << c.folder;

    // Accepted: empty lists (before the registry is read), 5,000 entries in all,
    // and a source bound but without any registry folder.
    EXPECT_TRUE(recover_in({}, {}).ok() && recover_in({}, {})->empty());
    // The limit counts both lists together: 2,500 of each passes where 5,001 paths alone were
    // refused. Nothing has been extracted yet, so the result is empty.
    Paths half(2'500, inside);
    auto r = recover_in(half, Paths(2'500, (docs / "sotto").string()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
}

TEST_F(StructuredRecovery, NewestVerifiedExtractionOfFailedDocuments) {
    const std::string a = doc("a.xlsx", "foglio a");
    const std::string b = doc("sotto/b.csv", "foglio b");
    const std::string c = doc("sottocartella/c.pdf", "pdf c");
    const std::string d = doc("d.ods", "foglio d");
    // All four documents are extracted and registered before the program is removed, so only the
    // registry can answer.
    extracted({a, b, c, d});

    auto r = recover_in({a});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].path, a);
    EXPECT_EQ((*r)[0].original_sha256, sha256_hex("foglio a"));
    EXPECT_EQ(nlohmann::json::parse((*r)[0].result)["texts"][0]["text"], "testo estratto");
    // The serialized entry has its fields in the order path, originalSha256, result, cacheHit,
    // with result inserted as its raw JSON text.
    EXPECT_EQ(recovered_json(*r), R"([{"path":")" + a + R"(","originalSha256":")" + sha256_hex("foglio a") +
                                      R"(","result":)" + (*r)[0].result + R"(,"cacheHit":true}])");

    // A failed folder with trailing separators covers what lies below it, not
    // a sibling whose name merely begins the same; backslashes count as "/".
    EXPECT_EQ(recovered_paths({}, {(docs / "sotto").string() + "//"}), Paths{b});
    EXPECT_EQ(recovered_paths({(docs / "sotto\\b.csv").string(), d}), (Paths{d, b}));  // sorted
    // A path listed twice, and a path that is also under a failed folder, each come back once.
    EXPECT_EQ(recovered_paths({a, a, b}, {(docs / "sotto").string()}), (Paths{a, b}));

    // A changed file, a file over 48 MiB and a file replaced by a link are not recovered.
    testing::write_text(a, "foglio a cambiato");
    fs::remove(d);
    // d becomes a link to b's file, which has a registered extraction under b's own path, yet d is
    // not recovered.
    fs::create_symlink(docs / "sotto" / "b.csv", d);
    ASSERT_EQ(::truncate(c.c_str(), 50'331'649), 0);
    EXPECT_EQ(recovered_paths({a, b, c, d}), Paths{b});
}

// The records of one path share the path_key prefix. The hand-written names carry larger numbers
// than the real record, and the test treats each of them as the newer record.
TEST_F(StructuredRecovery, NewestRecordDecides) {
    const std::string a = doc("a.csv", "prima");
    extracted({a});
    const std::string old_sha = sha256_hex("prima");
    fs::path dir = folder(root(), "s");
    auto files = record_files();
    ASSERT_EQ(files.size(), 1u);

    // A damaged newer record is passed over for the older one.
    const std::string key = path_key(a);
    // A record cut off mid-object does not parse.
    testing::write_text(dir / (key + "-99999999999999999990-x.json"), R"({"version":1,"sourceId":"s")");
    EXPECT_EQ(recovered_paths({a}), Paths{a});
    // A foreign newer record (another source) is passed over too.
    testing::write_text(dir / (key + "-99999999999999999991-y.json"),
                        R"({"version":1,"sourceId":"t","originalPath":")" + a + R"(","originalSha256":")" + old_sha +
                            R"(","filename":"a.csv"})");
    EXPECT_EQ(recovered_paths({a}), Paths{a});
    // A valid newer record naming another digest decides, although the older one would match.
    testing::write_text(dir / (key + "-99999999999999999992-z.json"),
                        R"({"version":1,"sourceId":"s","originalPath":")" + a + R"(","originalSha256":")" +
                            sha256_hex("seconda") + R"(","filename":"a.csv"})");
    // The newest valid record names a digest the file does not have, so nothing is recovered, even
    // though the older record matches the file.
    EXPECT_TRUE(recovered_paths({a}).empty());

    // A registry folder that is a link.
    fs::rename(dir, dir.string() + "-vero");
    fs::create_symlink(dir.string() + "-vero", dir);
    EXPECT_EQ(recover_error({a}), "Registro strutturato non regolare");
}

// The documents folder is authorized through a link that points at it. Extraction and recovery
// both use paths through the link, and the record is found when the recovery folder is the link as
// well.
TEST_F(StructuredRecovery, FolderReachedThroughALink) {
    const fs::path linked = t.link("collegamento", docs);
    ASSERT_TRUE(scope->allow_directory(linked, true).ok());
    const std::string through_link = (linked / "a.xlsx").string();
    doc("a.xlsx", "foglio");
    extracted({through_link});
    EXPECT_EQ(recover_in({through_link}, {}, linked.string())->size(), 1u);
}

// The command wrapper returns the recovered list as a JSON string. The folder must also be
// authorized, and a missing data directory is reported with a fixed 32-character prefix, which is
// what substr keeps.
TEST_F(StructuredRecovery, RecoveryCommand) {
    const std::string a = doc("a.pdf", "pdf a");
    extracted({a});
    auto r = knowledge_structured::recover_registered_structured_for_knowledge(app, "s", docs.string(), {a}, {});
    ASSERT_TRUE(r.ok()) << r.error();
    auto list = nlohmann::json::parse(*r);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], a);
    EXPECT_EQ(list[0]["cacheHit"], true);

    const std::pair<std::string, std::string> refused[] = {
        {"relativa", "Cartella Knowledge non autorizzata"},
        {t.dir("fuori").string(), "Cartella Knowledge non autorizzata"},
    };
    for (const auto& [folder_path, error] : refused) {
        auto e = knowledge_structured::recover_registered_structured_for_knowledge(app, "s", folder_path, {}, {});
        EXPECT_EQ(e.ok() ? "" : e.error(), error);
    }
    app.app_dirs.local_data.clear();
    auto e = knowledge_structured::recover_registered_structured_for_knowledge(app, "s", docs.string(), {}, {});
    EXPECT_EQ(e.ok() ? "" : e.error().substr(0, 32), "Directory dati non disponibile: ");
}

// Fills the registry folder with kMaxFolderEntries - 1 empty files besides the one real record,
// exactly kMaxFolderEntries entries. That still lists, and the non-record files are passed over.
// One file more makes recovery refuse the whole folder.
TEST_F(StructuredRecovery, ListingBudget) {
    const std::string a = doc("a.pdf", "pdf a");
    extracted({a});
    fs::path dir = folder(root(), "s");
    for (std::size_t i = 1; i < kMaxFolderEntries; ++i) testing::write_text(dir / std::to_string(i), "");
    EXPECT_EQ(recovered_paths({a}), Paths{a});
    testing::write_text(dir / "uno di troppo", "");
    EXPECT_EQ(recover_error({a}), "Registro strutturato troppo grande");
}

}  // namespace
}  // namespace tamsel::knowledge_structured_registry

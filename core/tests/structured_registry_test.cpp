/*
 * Tests the registry that records a verified structured extraction for each bound source.
 * register_extraction writes a small JSON record into folder(root, source), named after the
 * document's path_key, only after it finds a valid cached answer for that name and digest. The
 * fixture's cached_doc stores such an answer in the result cache first, reg runs the registration,
 * and names_of reads back the records for one path as file names, newest first. The tests cover
 * pruning to three records, the order of refusals, digest case, what pruning spares, the listing
 * budget and the record reader.
 */
#include "knowledge_structured_registry/structured_registry.h"

#include <gtest/gtest.h>

#include "knowledge_structured/extraction_answer.h"
#include "knowledge_structured/result_cache.h"
#include "support/structured_fixture.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured_registry {
namespace {

namespace fs = std::filesystem;
namespace ks = knowledge_structured;
using testing::StructuredTest;

// Adds to StructuredTest, which supplies doc, root, folder, bind, docs and record_files, three
// helpers that prepare a cache entry, register a document and list its records.
class StructuredRegistry : public StructuredTest {
protected:
    // A document of the bound folder with a tested answer in the cache,
    // published under the digest as given (any case).
    std::string cached_doc(const std::string& name, const std::string& content, std::string sha = "") {
        const std::string path = doc(name, content);
        // With no digest given, the digest of the content is used. A caller that passes an
        // uppercase digest gets its cache entry stored under that exact text.
        if (sha.empty()) sha = sha256_hex(content);
        // The smallest answer parse_result accepts: a matching filename and sha256, status "ok"
        // and a non-empty texts array.
        auto answer = ks::parse_result(R"({"filename":")" + name + R"(","sha256":")" + sha +
                                           R"(","status":"ok","texts":[1]})",
                                       name, sha);
        EXPECT_TRUE(answer.ok()) << answer.error();
        // Stored at cache_path(root, sha, name), the same place registration looks for the answer
        // of this name and digest.
        EXPECT_TRUE(ks::persist_cache(ks::cache_path(root(), sha, name), answer->dump(), name, sha).ok());
        return path;
    }
    Status reg(const std::string& path, const std::string& sha, const std::string& source = "s") {
        return register_extraction(root(), source, path, sha);
    }
    std::vector<std::string> names_of(const std::string& path, const std::string& source = "s") {
        // Lists the source's registry folder for this path's key; only the last path component of
        // each entry is kept.
        auto entries = entries_for_path(folder(root(), source), path_key(path));
        EXPECT_TRUE(entries.ok()) << entries.error();
        std::vector<std::string> names;
        for (const auto& e : *entries) names.push_back(fs::path(e).filename().string());
        return names;
    }
};

// b is registered once and a four times, so only a's records exceed the limit of three.
TEST_F(StructuredRegistry, RecordsTheVerifiedExtractionKeepingTheThreeNewest) {
    const std::string a = cached_doc("a.pdf", "documento a");
    const std::string b = cached_doc("b.csv", "documento b");
    ASSERT_TRUE(reg(b, sha256_hex("documento b")).ok());
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(reg(a, sha256_hex("documento a")).ok());
        // After each registration the front entry is the record that was just written.
        seen.push_back(names_of(a).front());
    }
    auto left = names_of(a);
    ASSERT_EQ(left.size(), 3u);
    // The first record of a (seen[0]) is the one pruned. Pruning works per path key, so b's single
    // record is untouched.
    EXPECT_EQ(left, (std::vector<std::string>{seen[3], seen[2], seen[1]}));  // newest first
    EXPECT_EQ(names_of(b).size(), 1u);

    // The record: compact, keys in order, a name of 127 characters.
    const std::string name = left.front();
    // The first 65 characters are the 64-character path key and a dash; the rest of the 127 tells
    // records of one path apart.
    EXPECT_EQ(name.size(), 127u);
    EXPECT_EQ(name.substr(0, 65), path_key(a) + "-");
    // The record is compact JSON with its keys in a fixed order: version, sourceId, originalPath,
    // originalSha256, filename.
    EXPECT_EQ(testing::read_text(fs::path(folder(root(), "s")) / name),
              R"({"version":1,"sourceId":"s","originalPath":")" + a + R"(","originalSha256":")" +
                  sha256_hex("documento a") + R"(","filename":"a.pdf"})");
}

// Each case trips exactly one message. Where a case could fail two checks, the expected message
// shows which check comes first.
TEST_F(StructuredRegistry, RefusalsInTheirOrder) {
    const std::string cached = cached_doc("c.xlsx", "foglio");
    const std::string sha = sha256_hex("foglio");
    const std::string uncached = doc("d.xlsx", "altro foglio");
    const std::string bad_name = doc("nome-\xFF.pdf", "x");
    const std::string identity = "Identita' documento strutturato non valida";
    struct Case {
        std::string source, path, sha, error;
    };
    // In order: a 257-character source id, a blank id, a relative path, a path through "..", a
    // 63-character digest, a non-hex digest, an unbound source, a name holding byte 0xFF, a
    // document with no cache entry, and a digest with no entry. The bad name also has no cache
    // entry, yet it fails on its name, so the name check precedes the cache lookup.
    const Case cases[] = {
        {std::string(257, 's'), cached, sha, identity},
        {" \n", cached, sha, identity},
        {"s", "c.xlsx", sha, identity},
        {"s", (docs / ".." / "docs" / "c.xlsx").string(), sha, identity},
        {"s", cached, sha.substr(1), identity},
        {"s", cached, "z" + sha.substr(1), identity},
        {"altra", cached, sha, "Associazione fonte Knowledge mancante"},
        {"s", bad_name, sha256_hex("x"), "Nome originale non valido"},
        {"s", uncached, sha256_hex("altro foglio"), "Estrazione strutturata non verificata: registro non aggiornato"},
        {"s", cached, sha256_hex("altro"), "Estrazione strutturata non verificata: registro non aggiornato"},
    };
    for (const auto& c : cases) {
        auto r = reg(c.path, c.sha, c.source);
        EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.path;
    }
    // A refused registration leaves no record behind.
    EXPECT_TRUE(record_files().empty());

    // A registry folder that is a link.
    fs::create_directories(fs::path(root()) / "altrove");
    // The parent folder is created so that the symlink can stand exactly where the source's
    // registry folder would be.
    fs::create_directories(fs::path(folder(root(), "s")).parent_path());
    fs::create_symlink(fs::path(root()) / "altrove", folder(root(), "s"));
    // With a valid entry and a bound source, the only remaining fault is the link, and
    // registration refuses it.
    auto r = reg(cached, sha);
    EXPECT_EQ(r.ok() ? "" : r.error(), "Registro strutturato non regolare");
}

TEST_F(StructuredRegistry, SourceIdUntrimmedAndDigestStoredInLowerCase) {
    // The source id is bound with its surrounding spaces, and those spaces are part of every later
    // lookup.
    bind(" s ", docs);
    std::string upper = sha256_hex("maiuscolo");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The cache entry is keyed under the uppercase text, so the registration below finds it with
    // that same text.
    const std::string path = cached_doc("m.ods", "maiuscolo", upper);  // the cache entry under the digest as given
    ASSERT_TRUE(reg(path, upper, " s ").ok());
    auto files = record_files(" s ");
    ASSERT_EQ(files.size(), 1u);
    // The registry folder name is the digest of the untrimmed source id.
    EXPECT_EQ(files[0].parent_path().filename(), sha256_hex(" s "));
    auto record = parse_record(testing::read_text(files[0]));
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(record->source_id, " s ");
    // The record keeps the digest in lowercase even though it was given in uppercase.
    EXPECT_EQ(record->original_sha256, sha256_hex("maiuscolo"));
}

// Entries whose names carry larger numbers sort as newer than a fresh record. Pruning counts them
// among the newest but removes only regular files.
TEST_F(StructuredRegistry, PruningSparesWhatIsNotARecordFileAndOlderNewcomers) {
    const std::string path = cached_doc("p.tsv", "colonne");
    const std::string sha = sha256_hex("colonne");
    const fs::path dir = folder(root(), "s");
    const std::string key = path_key(path);
    fs::create_directories(dir);
    // Three names from a later time (a clock that has since gone back), one a
    // folder and one a link: they are the newest, and only files are removed.
    fs::create_directory(dir / (key + "-99999999999999999999-a.json"));
    // The link points nowhere, so it is a dangling symlink rather than a file.
    fs::create_symlink(dir / "nowhere", dir / (key + "-99999999999999999998-b.json"));
    testing::write_text(dir / (key + "-99999999999999999997-c.json"), "{}");
    // The four entries sort with the new record last, so the new record is the one pruned. The
    // three planted entries survive, including the regular file c.json.
    ASSERT_TRUE(reg(path, sha).ok());
    auto names = names_of(path);
    EXPECT_EQ(names, (std::vector<std::string>{key + "-99999999999999999999-a.json",
                                               key + "-99999999999999999998-b.json",
                                               key + "-99999999999999999997-c.json"}));
}

TEST_F(StructuredRegistry, ListingBudget) {
    const std::string path = cached_doc("q.pdf", "budget");
    const fs::path dir = folder(root(), "s");
    fs::create_directories(dir);
    // Exactly kMaxFolderEntries entries still list without error; one entry more makes the listing
    // fail.
    for (std::size_t i = 0; i < kMaxFolderEntries; ++i) testing::write_text(dir / std::to_string(i), "");
    EXPECT_TRUE(entries_for_path(dir.string(), path_key(path)).ok());
    testing::write_text(dir / "uno di troppo", "");
    auto listing = entries_for_path(dir.string(), path_key(path));
    EXPECT_EQ(listing.ok() ? "" : listing.error(), "Registro strutturato troppo grande");
    // The record is still written; only pruning stops.
    ASSERT_TRUE(reg(path, sha256_hex("budget")).ok());
    ASSERT_TRUE(reg(path, sha256_hex("budget")).ok());
    std::size_t records = 0;
    // Counts records by their key prefix. Both registrations left a record, which shows no pruning
    // ran.
    for (const auto& e : fs::directory_iterator(dir)) records += e.path().filename().string().starts_with(path_key(path));
    EXPECT_EQ(records, 2u);
}

// Extra keys are ignored and key order is free. A missing version, a repeated version, version 256
// and a non-string filename are each refused.
TEST(StructuredRecord, ReaderRequiresEveryKeyOnce) {
    const std::string good =
        R"({"extra":[1],"filename":"a.pdf","originalSha256":"x","originalPath":"/d/a.pdf","sourceId":"s","version":1})";
    auto r = parse_record(good);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->original_path, "/d/a.pdf");
    const char* bad[] = {
        R"({"filename":"a.pdf","originalSha256":"x","originalPath":"/d/a.pdf","sourceId":"s"})",
        R"({"version":1,"version":1,"filename":"a.pdf","originalSha256":"x","originalPath":"/d/a.pdf","sourceId":"s"})",
        R"({"version":256,"filename":"a.pdf","originalSha256":"x","originalPath":"/d/a.pdf","sourceId":"s"})",
        R"({"version":1,"filename":2,"originalSha256":"x","originalPath":"/d/a.pdf","sourceId":"s"})",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_record(text).ok()) << text;
}

}  // namespace
}  // namespace tamsel::knowledge_structured_registry

#include "knowledge_cache/knowledge_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/temp_tree.h"
#include "util/sha256.h"

namespace tamsel {
namespace {

using namespace knowledge_cache;
using testing::TempTree;
namespace fs = std::filesystem;


std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class KnowledgeCacheTest : public ::testing::Test {
protected:
    TempTree t;
    std::string root = t.str("data/knowledge-cache");
    std::string doc = t.file("docs/Report.DOCX", "docx bytes").string();
    const std::string bytes = "docx bytes";
    const std::string text = "Il testo\testratto.";

    std::string publish(const std::string& txt) {
        auto r = persist_docx_txt_from_bytes(root, doc, bytes, txt);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::string();
    }
    Result<std::string> read(const std::string& text_path, const std::string& digest = "") {
        return read_verified_cached_docx_txt(root, doc, digest.empty() ? sha256_hex(bytes) : digest, text_path);
    }
};

TEST_F(KnowledgeCacheTest, PublishesAPrivateVersionThatReadsBackVerified) {
    std::string path = publish(text);
    fs::path version = fs::path(path).parent_path();
    EXPECT_EQ(fs::path(path).filename(), "content.txt");
    EXPECT_EQ(version.filename().string(), version_name(sha256_hex(bytes), sha256_hex(text)));
    EXPECT_EQ(version.parent_path().string(), root + "/v1/" + sha256_hex(doc));
    EXPECT_EQ(testing::read_text(path), text);
    EXPECT_EQ(testing::read_text(version / "metadata.json"),
              "{\n  \"schemaVersion\": 1,\n  \"originalPath\": \"" + doc +
                  "\",\n  \"originalFormat\": \"docx\",\n  \"originalBytes\": 10,\n  \"originalSha256\": \"" +
                  sha256_hex(bytes) + "\",\n  \"contentSha256\": \"" + sha256_hex(text) + "\"\n}");
    for (const fs::path& p : {version, version.parent_path(), fs::path(root) / "v1"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    for (const char* f : {"content.txt", "metadata.json"}) {
        struct stat st {};
        ASSERT_EQ(::stat((version / f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    auto back = read(path);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, text);
}

TEST_F(KnowledgeCacheTest, ASecondIdenticalPublicationWritesNothing) {
    std::string first = publish(text);
    struct stat before {};
    ::stat(first.c_str(), &before);
    EXPECT_EQ(publish(text), first);
    struct stat after {};
    ::stat(first.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(names_in(fs::path(first).parent_path().parent_path()).size(), 1u);
}

TEST_F(KnowledgeCacheTest, ADamagedVersionIsReplacedInPlace) {
    std::string path = publish(text);
    testing::write_text(path, "altered");
    EXPECT_FALSE(read(path).ok());
    EXPECT_EQ(publish(text), path);
    EXPECT_EQ(testing::read_text(path), text);
    // Neither the set-aside version nor a temporary folder stays.
    EXPECT_EQ(names_in(fs::path(path).parent_path().parent_path()).size(), 1u);
    EXPECT_TRUE(read(path).ok());
}

TEST_F(KnowledgeCacheTest, ALinkInPlaceOfTheVersionIsRefused) {
    std::string path = publish(text);
    fs::path version = fs::path(path).parent_path();
    fs::path elsewhere = t.dir("elsewhere");
    fs::rename(version, elsewhere / "v");
    fs::create_directory_symlink(elsewhere / "v", version);
    testing::write_text(elsewhere / "v" / "content.txt", "other content");
    auto r = persist_docx_txt_from_bytes(root, doc, bytes, text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Cache non valida: percorso non sicuro");
    EXPECT_EQ(testing::read_text(elsewhere / "v" / "content.txt"), "other content");
}

TEST_F(KnowledgeCacheTest, PublicationRefusals) {
    t.file("docs/notes.txt", "x");
    t.dir("docs/folder.docx");
    struct Case {
        std::string path;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"docs/Report.DOCX", text, nullptr},
        {"relative/Report.docx", text, "Percorso originale non assoluto"},
        {t.str("docs/missing.docx"), text, "Documento originale non disponibile"},
        {t.str("docs/folder.docx"), text, "Documento originale non disponibile"},
        {t.str("docs/notes.txt"), text, "Formato originale non DOCX"},
        {doc, " \n\t\xC2\xA0", "Contenuto TXT vuoto o troppo grande"},
        {doc, "", "Contenuto TXT vuoto o troppo grande"},
        {doc, std::string(kMaxTextBytes + 1, 'a'), "Contenuto TXT vuoto o troppo grande"},
    };
    for (const auto& c : cases) {
        if (!c.message) continue;
        auto r = persist_docx_txt_from_bytes(root, c.path, bytes, c.text);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.message) << c.path;
    }
    std::string bad_name = t.root().string() + "/docs/r\xFF.docx";
    std::ofstream(bad_name) << "x";
    auto r = persist_docx_txt_from_bytes(root, bad_name, bytes, text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Percorso originale non UTF-8");
    EXPECT_FALSE(fs::exists(fs::path(root) / "v1"));  // nothing written by a refusal
}

TEST_F(KnowledgeCacheTest, VerifiedReadRefusals) {
    std::string path = publish(text);
    fs::path version = fs::path(path).parent_path();
    const std::string meta = testing::read_text(version / "metadata.json");
    const std::string digest = sha256_hex(bytes);
    auto restore = [&] {
        testing::write_text(version / "metadata.json", meta);
        testing::write_text(path, text);
    };
    auto replace_in_meta = [&](const std::string& from, const std::string& to) {
        std::string m = meta;
        m.replace(m.find(from), from.size(), to);
        testing::write_text(version / "metadata.json", m);
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string digest;
        std::string text_path;
        std::string message;  // prefix
    };
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const std::string blank = " \n  \n";
    const std::string not_utf8 = "ab\xFF";
    const Case cases[] = {
        {"upper-case digest", [] {}, upper, path, "Parametri di recupero cache non validi"},
        {"relative text path", [] {}, digest, "v1/x/content.txt", "Parametri di recupero cache non validi"},
        {"other file name", [] {}, digest, version.string() + "/metadata.json", "TXT esterno alla struttura cache prevista"},
        {"other path key", [] {}, digest, root + "/v1/" + std::string(64, 'a') + "/" + version.filename().string() +
                                             "/content.txt",
         "TXT esterno alla struttura cache prevista"},
        {"missing version", [] {}, digest, version.parent_path().string() + "/" + std::string(64, 'b') + "/content.txt",
         "Directory cache non disponibile: "},
        {"metadata over the limit", [&] { testing::write_text(version / "metadata.json", meta + std::string(16385 - meta.size(), ' ')); },
         digest, path, "File cache non sicuro o troppo grande"},
        {"metadata at the limit", [&] { testing::write_text(version / "metadata.json", meta + std::string(16384 - meta.size(), ' ')); },
         digest, path, ""},
        {"metadata not JSON", [&] { testing::write_text(version / "metadata.json", "{"); }, digest, path, "Metadati cache non validi: "},
        {"metadata key twice", [&] { replace_in_meta("\"originalFormat\"", "\"originalFormat\": \"docx\", \"originalFormat\""); },
         digest, path, "Metadati cache non validi: "},
        {"zero original bytes", [&] { replace_in_meta("\"originalBytes\": 10", "\"originalBytes\": 0"); }, digest, path,
         "Metadati cache incoerenti con il registro"},
        {"other format", [&] { replace_in_meta("\"docx\"", "\"DOCX\""); }, digest, path,
         "Metadati cache incoerenti con il registro"},
        {"other content digest", [&] { replace_in_meta(sha256_hex(text), sha256_hex("other")); }, digest, path,
         "Versione cache non corrispondente agli hash"},
        {"edited text", [&] { testing::write_text(path, "edited"); }, digest, path, "TXT cache danneggiato o non corrispondente"},
        {"blank text with its digest",
         [&] {
             testing::write_text(path, blank);
             replace_in_meta(sha256_hex(text), sha256_hex(blank));
         },
         digest, path, "Versione cache non corrispondente agli hash"},
        {"text not UTF-8", [&] { testing::write_text(path, not_utf8); }, digest, path, "TXT cache danneggiato o non corrispondente"},
    };
    for (const auto& c : cases) {
        c.damage();
        auto r = read_verified_cached_docx_txt(root, doc, c.digest, c.text_path);
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << c.what << ": " << r.error();
        }
        restore();
    }
}

TEST_F(KnowledgeCacheTest, BlankOrInvalidTextInASoundVersion) {
    // Versions whose names match their content, made by hand.
    for (const auto& [content, message] : {std::pair<std::string, std::string>{" \n \n", "TXT cache vuoto"},
                                           {"ab\xFF", "TXT cache non UTF-8"}}) {
        SavedCacheMetadata m{1, doc, "docx", bytes.size(), sha256_hex(bytes), sha256_hex(content)};
        fs::path dir = fs::path(path_key_dir(root, doc)) / version_name(m.original_sha256, m.content_sha256);
        fs::create_directories(dir);
        testing::write_text(dir / "metadata.json", metadata_json(m));
        testing::write_text(dir / "content.txt", content);
        auto r = read((dir / "content.txt").string());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), message);
    }
}

TEST_F(KnowledgeCacheTest, ALinkedCacheFolderIsNotTrusted) {
    std::string path = publish(text);
    fs::path moved = t.path("moved-v1");
    fs::rename(fs::path(root) / "v1", moved);
    fs::create_directory_symlink(moved, fs::path(root) / "v1");
    auto r = read(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Directory cache non sicura");
}

TEST_F(KnowledgeCacheTest, MetadataAlsoReadsAsAnArrayOfItsValues) {
    auto m = parse_metadata(R"([1, "/d/a.docx", "docx", 5, "x", "y"])");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->original_bytes, 5u);
    EXPECT_FALSE(parse_metadata(R"({"schemaVersion": 1})").ok());
}

TEST_F(KnowledgeCacheTest, RacingPublicationsOfOneVersionAllSucceed) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = persist_docx_txt_from_bytes(root, doc, bytes, text);
            results[i] = r ? *r : "ERR " + r.error();
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    EXPECT_EQ(results[0].rfind("ERR", 0), std::string::npos) << results[0];
    EXPECT_EQ(names_in(fs::path(results[0]).parent_path().parent_path()).size(), 1u);
    EXPECT_TRUE(read(results[0]).ok());
}

}  // namespace
}  // namespace tamsel

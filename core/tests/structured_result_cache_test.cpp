/*
 * Tests the answer checker and the on-disk cache of structured extractions. parse_result checks an
 * extractor's JSON answer against the expected file name and digest and yields a value whose
 * dump() is one canonical compact form. parse_result_text gives the same verdict straight as text.
 * cache_path derives an entry's location from the root, digest and name; persist_cache publishes
 * canonical text there, and read_cache checks it again before serving it. The tests check the
 * order of refusals and their messages, the size limit, the canonical form, file modes,
 * first-writer-wins publication, replacement of damaged entries and links, concurrent writers, and
 * publication failures.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "knowledge_structured/extraction_answer.h"
#include "knowledge_structured/result_cache.h"
#include "support/temp_tree.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured {
namespace {

using testing::TempTree;

// The digest and name every answer below is checked against, unless a case overrides them.
const std::string kSha = sha256_hex("documento");
const std::string kName = "Relazione.pdf";

// An answer for kName and kSha with `rest` added inside the object.
std::string answer(const std::string& rest, const std::string& name = kName, const std::string& sha = kSha) {
    // An empty rest yields an object with only filename and sha256; otherwise rest follows a comma
    // inside the braces.
    return R"({"filename":")" + name + R"(","sha256":")" + sha + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the last extension counts, compared without regard to case. A bare ".pdf", an empty
// extension and an extension holding byte 0xFF are refused.
TEST(ExtractionAnswer, StructuredExtensions) {
    const std::pair<const char*, bool> cases[] = {
        {"/d/a.pdf", true},        {"/d/A.PDF", true},      {"/d/b.XLSX", true},   {"/d/c.csv", true},
        {"/d/c.tsv", true},        {"/d/c.xls", true},      {"/d/c.ods", true},    {"/d/c.xlsm", true},
        {"/d/c.xlsb", true},       {"/d/c.docx", true},     {"/d/c.txt", false},   {"/d/c.pdf.txt", false},
        {"/d/senza", false},       {"/d/.pdf", false},      {"/d/c.pdfx", false},  {"/d/c.\xFFpdf", false},
        {"/d/c.", false},
    };
    for (const auto& [path, accepted] : cases) EXPECT_EQ(structured_extension(path), accepted) << path;
}

// The cases run in the order of the checks, and each expects the message of the first check it
// fails.
TEST(ExtractionAnswer, TestsInTheirOrderWithTheirMessages) {
    const std::string issue300(300, 'm');
    struct Case {
        std::string bytes;
        std::optional<std::string> error;  // none: accepted
    };
    // From the table: texts "no" passes when tables is non-empty. 200 nested brackets are too
    // deep, and a lone surrogate escape is invalid. The name compare is case-sensitive, and an
    // uppercase digest does not match. Empty tables, or a tables object with empty texts, give "no
    // indexable content". An error answer reports the first issue with a string message, even an
    // empty one, cut to 240 bytes. Status "OK" or a missing status is a plain failure.
    const Case cases[] = {
        {answer(R"("status":"ok","texts":[{"text":"a"}])"), std::nullopt},
        {answer(R"("status":"ok","tables":[{}],"texts":"no")"), std::nullopt},
        {"", "Dimensione risposta estrattore non valida"},
        {answer(R"("status":"ok","texts":[1])") + " x", "Risposta estrattore non valida"},
        {"[1,2]", "Risultato estrattore non corrispondente al file"},
        {"\"testo\"", "Risultato estrattore non corrispondente al file"},
        {std::string(200, '[') + std::string(200, ']'), "Risposta estrattore non valida"},  // too deep
        {answer(R"("status":"ok","texts":["\ud800"])"), "Risposta estrattore non valida"},
        {answer(R"("status":"ok","texts":[1])", kName, sha256_hex("altro")),
         "Risultato estrattore non corrispondente al file"},
        {answer(R"("status":"ok","texts":[1])", "relazione.pdf"), "Risultato estrattore non corrispondente al file"},
        {answer(R"("status":"ok","texts":[1])", kName, [] {
             std::string upper = kSha;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }()),
         "Risultato estrattore non corrispondente al file"},
        {answer(R"("status":"ok","tables":[])"), "Nessun contenuto indicizzabile: indice precedente conservato"},
        {answer(R"("status":"ok","tables":{"a":1},"texts":[])"),
         "Nessun contenuto indicizzabile: indice precedente conservato"},
        {answer(R"("status":"error","issues":[{"code":"x"},"testo",{"message":"Pagina illeggibile"}])"),
         "Pagina illeggibile"},
        {answer(R"("status":"error","issues":[{"message":""},{"message":"dopo"}])"), ""},  // an empty text counts
        {answer(R"("status":"OK","texts":[1])"), "Estrazione non riuscita"},
        {answer(R"("texts":[1],"issues":{"message":"x"})"), "Estrazione non riuscita"},
        {answer(R"("status":"failed","issues":[{"message":")" + issue300 + R"("}])"), std::string(240, 'm')},
        // A key given twice keeps its last value.
        {answer(R"("status":"failed","status":"ok","texts":[1])"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_result(c.bytes, kName, kSha);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.bytes << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.bytes;
            EXPECT_EQ(r.error(), *c.error) << c.bytes;
        }
        // The same verdict from the text form, as given and once rewritten.
        auto text = parse_result_text(c.bytes, kName, kSha);
        EXPECT_EQ(text.ok() ? "" : text.error(), r.ok() ? "" : r.error()) << c.bytes;
        if (r.ok()) {
            EXPECT_EQ(*text, r->dump());
            EXPECT_EQ(parse_result_text(r->dump(), kName, kSha).ok() ? "" : "x", "");
        }
    }

    // The size limit: exactly 24 MiB is parsed, one byte more is not.
    std::string exact = answer(R"("status":"ok","texts":[1])");
    // Trailing spaces pad the answer to exactly kMaxAnswerBytes; whitespace after the object is
    // accepted.
    exact.append(kMaxAnswerBytes - exact.size(), ' ');
    EXPECT_TRUE(parse_result(exact, kName, kSha).ok());
    exact += ' ';
    EXPECT_EQ(parse_result(exact, kName, kSha).error(), "Dimensione risposta estrattore non valida");
}

TEST(ExtractionAnswer, WrittenBackCompactWithSortedKeysAndExactNumbers) {
    auto r = parse_result(answer(R"("texts":[{"z":1,"a":[18446744073709551615,-9223372036854775808,0.5,1e2]}],)"
                                 R"("status":"ok","b":{"y":null,"x":true}, "\u00e8":"\/")"),
                          kName, kSha);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"b":{"x":true,"y":null},"filename":"Relazione.pdf","sha256":")" + kSha +
                             R"(","status":"ok","texts":[{"a":[18446744073709551615,-9223372036854775808,0.5,100.0],"z":1}],"è":"/"})");
}

// A name ending in ".pdf" in either case uses the fulltext prefix; other names, and the bare
// ".pdf", use the sidecar prefix. The name enters the key as given, so a case change moves the
// entry.
TEST(ResultCache, KeyHoldsTheNameAndTheDigest) {
    const std::string root = "/k";
    auto path = cache_path(root, kSha, "a.pdf");
    EXPECT_EQ(path, "/k/structured-v1/" + sha256_hex("qv-pdf-fulltext-v2:" + kSha + ":a.pdf") + ".json");
    EXPECT_EQ(cache_path(root, kSha, "a.PDF"),
              "/k/structured-v1/" + sha256_hex("qv-pdf-fulltext-v2:" + kSha + ":a.PDF") + ".json");
    EXPECT_NE(cache_path(root, kSha, "a.PDF"), path);
    EXPECT_EQ(cache_path(root, kSha, "a.xlsx"),
              "/k/structured-v1/" + sha256_hex("qv-structured-sidecar-v1:" + kSha + ":a.xlsx") + ".json");
    EXPECT_EQ(cache_path(root, kSha, ".pdf"),
              "/k/structured-v1/" + sha256_hex("qv-structured-sidecar-v1:" + kSha + ":.pdf") + ".json");
}

// A tested answer in its written form.
std::string written(const std::string& rest) {
    // Returns the canonical text of a tested answer, or "" when it is refused.
    auto value = parse_result(answer(rest), kName, kSha);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? value->dump() : "";
}

TEST(ResultCache, PublishedPrivatelyAndReadBackTested) {
    TempTree t;
    const std::string root = t.str("knowledge-cache");
    const std::string entry = cache_path(root, kSha, kName);
    // Reading a missing entry yields an empty optional.
    EXPECT_FALSE(read_cache(entry, kName, kSha));

    const std::string text = written(R"("texts":[{"b":2,"a":1}],"status":"ok")");
    ASSERT_TRUE(persist_cache(entry, text, kName, kSha).ok());
    EXPECT_EQ(read_file(entry), text);
    EXPECT_EQ(read_cache(entry, kName, kSha), text);
    // Tested again against the name and digest asked for.
    EXPECT_FALSE(read_cache(entry, "altro.pdf", kSha));
    EXPECT_FALSE(read_cache(entry, kName, sha256_hex("x")));

    struct stat st {};
    ASSERT_EQ(::stat((root + "/structured-v1").c_str(), &st), 0);
    // The folder is private to the owner (0700) and the entry is readable by the owner only
    // (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the entry: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/structured-v1"), {}), 1);

    // A link to a valid entry is no entry.
    const std::string linked = cache_path(root, kSha, "linked.pdf");
    // The link sits at another name's key but points at the real entry, and it is still not
    // served.
    std::filesystem::create_symlink(entry, linked);
    EXPECT_FALSE(read_cache(linked, kName, kSha));

    // An entry written by hand in another form still serves, rewritten.
    std::ofstream(entry, std::ios::binary | std::ios::trunc)
        << answer(R"( "texts" : [ {"b":2, "a":1.50} ], "status":"ok", "texts":[{"b":2,"a":1}])");
    EXPECT_EQ(read_cache(entry, kName, kSha), text);
}

// A valid entry is never overwritten by a later publication, while an entry that fails the checks
// is replaced.
TEST(ResultCache, FirstValidEntryStaysADamagedOneIsReplaced) {
    TempTree t;
    const std::string root = t.str("knowledge-cache");
    const std::string entry = cache_path(root, kSha, kName);
    const std::string first = written(R"("status":"ok","texts":["primo"])");
    const std::string second = written(R"("status":"ok","texts":["secondo"])");
    ASSERT_TRUE(persist_cache(entry, first, kName, kSha).ok());
    ASSERT_TRUE(persist_cache(entry, second, kName, kSha).ok());
    EXPECT_EQ(read_file(entry), first);

    // In order: truncated JSON, an empty file, an object missing name and digest, and valid text
    // with trailing bytes.
    for (const std::string& damage : std::vector<std::string>{"{\"troncato", "", "{}", first + "x"}) {
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << damage;
        EXPECT_FALSE(read_cache(entry, kName, kSha));
        ASSERT_TRUE(persist_cache(entry, second, kName, kSha).ok());
        EXPECT_EQ(read_file(entry), second) << damage;
        std::filesystem::remove(entry);
        // Restores the first answer so that the next round starts from a valid entry.
        ASSERT_TRUE(persist_cache(entry, first, kName, kSha).ok());
    }

    // A link in the entry's place is replaced, its target left alone.
    t.file("target", "bersaglio");
    std::filesystem::remove(entry);
    // Persisting replaces the link itself and leaves the target's content unchanged.
    std::filesystem::create_symlink(t.path("target"), entry);
    ASSERT_TRUE(persist_cache(entry, second, kName, kSha).ok());
    EXPECT_FALSE(std::filesystem::is_symlink(entry));
    EXPECT_EQ(read_file(t.path("target")), "bersaglio");
}

TEST(ResultCache, ConcurrentPublicationsLeaveOneCompleteEntry) {
    TempTree t;
    const std::string root = t.str("knowledge-cache");
    const std::string entry = cache_path(root, kSha, kName);
    std::vector<std::string> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(
            written(R"("status":"ok","texts":[")" + std::string(200'000, static_cast<char>('a' + i)) + "\"]"));
    std::vector<std::thread> writers;
    for (const auto& a : answers)
        writers.emplace_back([&, a] { EXPECT_TRUE(persist_cache(entry, a, kName, kSha).ok()); });
    for (auto& w : writers) w.join();
    auto got = read_cache(entry, kName, kSha);
    ASSERT_TRUE(got);
    // The entry equals one whole answer, with no mix of two writers, and no temporary files remain
    // in the folder.
    EXPECT_NE(std::find(answers.begin(), answers.end(), *got), answers.end());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/structured-v1"), {}), 1);
}

TEST(ResultCache, PublicationFailures) {
    TempTree t;
    const std::string text = written(R"("status":"ok","texts":[1])");
    // The cache folder cannot be created under a file.
    t.file("knowledge-cache", "un file");
    auto r = persist_cache(cache_path(t.str("knowledge-cache"), kSha, kName), text, kName, kSha);
    ASSERT_FALSE(r.ok());
    // The error starts with "Directory cache: ", followed by further detail.
    EXPECT_EQ(r.error().rfind("Directory cache: ", 0), 0u) << r.error();

    // One byte over kMaxAnswerBytes is refused before anything is written.
    const std::string huge(kMaxAnswerBytes + 1, ' ');
    EXPECT_EQ(persist_cache(cache_path(t.str("root"), kSha, kName), huge, kName, kSha).error(),
              "Indice strutturato oltre il limite");
    // A relative entry path is refused.
    EXPECT_EQ(persist_cache("entry.json", text, kName, kSha).error(), "Percorso cache non valido");
}

}  // namespace
}  // namespace tamsel::knowledge_structured

/*
 * Tests the structured-extraction and PDF page-preview commands, driving them with fake extractor
 * scripts that the StructuredTest fixture installs. Each request passes through a fixed sequence
 * of checks. The case tables show which error the first failing check gives. The extraction tests
 * then follow a document from a fresh run of the program into the result cache and the record
 * registry, and through cache hits, an unwritable cache and concurrent callers. Preview tests
 * check requests the same way, then validate the program's page answer field by field and cap its
 * size; in the failing cases shown, no cache entry or record is left behind.
 */
#include "knowledge_structured/structured_commands.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "knowledge_structured/extractor_runner.h"
#include "knowledge_structured/result_cache.h"
#include "support/structured_fixture.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::StructuredTest;

// Collects the keys in the order the object holds them. ordered_json keeps insertion order, so the
// tests can check the order in which the command writes its fields.
std::vector<std::string> keys_of(const ordered_json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

// Creates the file empty, then extends it with truncate, which fills the new length with zero
// bytes, so a file of any size is made without writing its contents. A failing ASSERT here returns
// only from this helper, not from the calling test.
void make_sized(const fs::path& p, off_t size) {
    testing::write_text(p, "");
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

using StructuredExtraction = StructuredTest;

// Each case breaks one check while passing the earlier ones, so the expected error shows which
// check comes first. The first case has both a relative path and an over-long source, and it gets
// the source error, so the source check runs before the path check.
TEST_F(StructuredExtraction, RequestTestsInTheirOrder) {
    const std::string pdf = doc("relazione.pdf", "%PDF-1.4");
    const std::string upper = doc("TABELLA.XLSX", "PK");
    t.file("fuori/altro.pdf", "%PDF");
    t.file("docs/note.txt", "testo");
    // Exactly 48 MiB (48 × 1024 × 1024 bytes) is still accepted; the next file, one byte larger,
    // is refused by the size check.
    make_sized(docs / "esatto.pdf", 50'331'648);
    make_sized(docs / "oltre.pdf", 50'331'649);
    doc("vuoto.csv", "");
    // A 257-character source is refused as an invalid ID.
    const std::string long_source(257, 's');

    // Pairs of (path, source) with the expected error. A source made only of whitespace, including
    // a no-break space, is invalid, and an extension in upper case passes every check.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"relativo.pdf", long_source}, "ID Knowledge non valido"},
        {{pdf, " \t\u00a0"}, "ID Knowledge non valido"},
        {{"relativo.pdf", "s"}, "Documento strutturato o percorso non supportato"},
        {{(docs / "note.txt").string(), "s"}, "Documento strutturato o percorso non supportato"},
        {{t.str("fuori/altro.pdf"), "s"}, "Documento fuori dallo scope autorizzato"},
        {{pdf, "altra"}, "Associazione fonte Knowledge mancante"},
        {{(docs / "oltre.pdf").string(), "s"}, "Documento non regolare o oltre 48 MiB"},
        {{(docs / "vuoto.csv").string(), "s"}, "Documento vuoto o troppo grande"},
        // Read whole, then no extractor and no cache entry.
        {{(docs / "esatto.pdf").string(), "s"}, std::string(kMissingExtractor)},
        {{upper, "s"}, std::string(kMissingExtractor)},
    };
    for (const auto& [request, error] : cases)
        EXPECT_EQ(extract_error(request.first, request.second), error) << request.first;

    // Clearing the local data directory leaves no data root. rfind at position 0 checks only that
    // the error starts with the prefix, because the rest of the message is not fixed here.
    app.app_dirs.local_data.clear();
    EXPECT_EQ(extract_error(pdf).rfind("Directory dati non disponibile: ", 0), 0u);
}

TEST_F(StructuredExtraction, FreshThenFromTheCacheRegisteredBothTimes) {
    // counting_fake makes every run of the program countable through runs().
    counting_fake();
    const std::string path = doc("bilancio.xlsx", "contenuto del foglio");
    const std::string sha = sha256_hex("contenuto del foglio");

    auto first = extract_ok(path);
    // The command's answer has exactly these three fields, in this order.
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"result", "originalSha256", "cacheHit"}));
    EXPECT_EQ(first["originalSha256"], sha);
    EXPECT_EQ(first["cacheHit"], false);
    EXPECT_EQ(first["result"]["texts"][0]["text"], "testo estratto");
    // The answer's keys come back sorted.
    EXPECT_EQ(keys_of(first["result"]), (std::vector<std::string>{"filename", "sha256", "status", "texts"}));
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(record_files().size(), 1u);

    // Both extractions add a record, the cached one included, while the program runs only the
    // first time.
    auto second = extract_ok(path);
    EXPECT_EQ(second["cacheHit"], true);
    EXPECT_EQ(second["result"], first["result"]);
    EXPECT_EQ(runs(), 1u);  // no program run
    EXPECT_EQ(record_files().size(), 2u);

    // Without the program the cached answer still serves; a changed file does not.
    std::filesystem::remove(resources / "extractor" / "qv-extractor");
    EXPECT_EQ(extract_ok(path)["cacheHit"], true);
    testing::write_text(path, "contenuto cambiato");
    // New content gives a new digest, so the cache misses and the missing program is reported.
    EXPECT_EQ(extract_error(path), kMissingExtractor);
}

// Each script stands in for the extractor and produces one kind of bad answer. The document stays
// the same throughout, so only the program's output differs.
TEST_F(StructuredExtraction, AnswersOfTheProgramTestedThroughTheCommand) {
    const std::string path = doc("dati.csv", "a;b\n1;2\n");
    // Reads the document from standard input and keeps the first 64 characters of the sha256sum
    // output, which is the hex digest, so the answer can name the document's real digest. Scripts
    // that do not need the digest read the input with cat and discard it.
    const std::string valid_head = "sha=$(sha256sum | cut -c1-64)\n";
    // In order: output that is not JSON; 100,000 open brackets; an answer whose digest is 64 zeros
    // instead of the file's; a valid answer with no texts and no tables; an answer with status
    // error, whose issue message becomes the error; and a non-zero exit, whose standard error text
    // comes back after a fixed prefix, trailing newline included. The second argument carries the
    // file name that the valid answers echo back.
    const std::pair<std::string, std::string> cases[] = {
        {"cat >/dev/null; printf 'non json'", "Risposta estrattore non valida"},
        {"cat >/dev/null; head -c 100000 /dev/zero | tr '\\0' '['", "Risposta estrattore non valida"},
        {"cat >/dev/null; printf '{\"filename\":\"dati.csv\",\"sha256\":\"%064d\",\"status\":\"ok\",\"texts\":[1]}' 0",
         "Risultato estrattore non corrispondente al file"},
        {valid_head + R"(printf '{"filename":"%s","sha256":"%s","status":"ok","texts":[],"tables":[]}' "$2" "$sha")",
         "Nessun contenuto indicizzabile: indice precedente conservato"},
        {valid_head +
             R"(printf '{"filename":"%s","sha256":"%s","status":"error","issues":[{"message":"Foglio protetto"}]}' "$2" "$sha")",
         "Foglio protetto"},
        {"cat >/dev/null; echo 'Formato non riconosciuto' >&2; exit 4", "Estrattore locale: Formato non riconosciuto\n"},
    };
    for (const auto& [script, error] : cases) {
        fake(script);
        EXPECT_EQ(extract_error(path), error) << script;
    }
    // Nothing failed was cached or registered.
    EXPECT_FALSE(fs::exists(fs::path(root()) / kResultCacheDir));
    EXPECT_TRUE(record_files().empty());
}

TEST_F(StructuredExtraction, AnswerKeptWhenTheCacheCannotBeWritten) {
    counting_fake();
    // A regular file stands where the cache folder goes, so the cache write fails, yet the
    // extraction still returns the program's answer.
    testing::write_text(fs::path(root()) / kResultCacheDir, "un file al posto della cartella");
    const std::string path = doc("report.pdf", "%PDF-1.7 documento");
    EXPECT_EQ(extract_ok(path)["cacheHit"], false);
    EXPECT_EQ(extract_ok(path)["cacheHit"], false);  // nothing cached: the program runs again
    EXPECT_EQ(runs(), 2u);
    EXPECT_TRUE(record_files().empty());  // registration needs the cached answer
}

// Sixteen threads run at once. The first eight all extract paths[0], and the other eight take i %
// 4, so paths[0] is requested ten times and each other file twice. This mixes concurrent fresh
// runs of one file with runs of different files.
TEST_F(StructuredExtraction, ConcurrentExtractionsOfOneAndOfSeveralFiles) {
    counting_fake();
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(doc("foglio" + std::to_string(i) + ".ods", "foglio " + std::to_string(i)));
    std::vector<std::thread> workers;
    // Each thread writes only its own slot, and the vector is sized beforehand, so it never
    // reallocates while threads run.
    std::vector<ordered_json> answers(16);
    for (int i = 0; i < 16; ++i)
        workers.emplace_back([&, i] { answers[i] = extract_ok(i < 8 ? paths[0] : paths[i % 4]); });
    for (auto& w : workers) w.join();
    for (int i = 0; i < 16; ++i) {
        const std::string& path = i < 8 ? paths[0] : paths[i % 4];
        // Each answer must carry its own file's digest and name, so no thread received another
        // file's answer.
        EXPECT_EQ(answers[i]["originalSha256"], sha256_hex(testing::read_text(path))) << i;
        EXPECT_EQ(answers[i]["result"]["filename"], fs::path(path).filename().string()) << i;
    }
    // One entry per file, every one valid.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(fs::path(root()) / kResultCacheDir))
        if (e.path().extension() == ".json") ++entries;
    EXPECT_EQ(entries, 4u);
    for (const auto& path : paths) {
        const std::string name = fs::path(path).filename().string();
        const std::string sha = sha256_hex(testing::read_text(path));
        // Each file's entry is located by digest and name and must read back for that same name
        // and digest.
        EXPECT_TRUE(read_cache(cache_path(root(), sha, name), name, sha)) << path;
    }
    // Every record reads back; pruning keeps each document's count small.
    for (const auto& f : record_files())
        EXPECT_TRUE(knowledge_structured_registry::parse_record(testing::read_text(f)).ok()) << f;
    EXPECT_GE(record_files().size(), 4u * knowledge_structured_registry::kRecordsKept - 3);
}

// -- page preview ------------------------------------------------------------

class PdfPagePreview : public StructuredTest {
protected:
    // Path and digest of the PDF created in SetUp, used by most cases.
    std::string pdf;
    std::string sha;
    void SetUp() override {
        StructuredTest::SetUp();
        pdf = doc("manuale.pdf", "%PDF-1.5 pagine");
        sha = sha256_hex("%PDF-1.5 pagine");
    }
    // A fake that answers a page with `fields` replacing the valid ones.
    void page_fake(const std::string& fields) {
        // The fake hashes its input and prints a page answer with the digest, the second argument
        // as file name and the fifth as page number, so the requested page reaches the answer only
        // through the program's arguments. `fields` comes after pageCount, later in the object
        // than the keys it repeats.
        fake("sha=$(sha256sum | cut -c1-64)\n"
             "printf '{\"sha256\":\"%s\",\"filename\":\"%s\",\"page\":%s,\"image\":\"data:image/png;base64,AAAA\","
             "\"width\":800,\"height\":600,\"pageCount\":12" + fields + "}' \"$sha\" \"$2\" \"$5\"");
    }
    // Calls the preview command with the fixture's app and resource folder, and a default source.
    Result<std::string> render(const std::string& path, std::string_view expected, std::uint32_t page,
                               const std::string& source = "s") {
        return render_knowledge_pdf_page(app, resources, path, source, expected, page);
    }
    // Gives "(riuscita)" on success, so a success shows up as a distinct string when compared with
    // an expected error.
    std::string render_error(const std::string& path, std::string_view expected, std::uint32_t page,
                             const std::string& source = "s") {
        auto r = render(path, expected, page, source);
        return r.ok() ? "(riuscita)" : r.error();
    }
};

// Each case fails one check after passing the earlier ones. Pages 0 and 1001 are out of range,
// while 1000 succeeds in a later case. A 63-character or non-hex digest and a blank source are
// malformed. A relative path, a .pdfx name and a file outside the scope are not authorized. An
// empty PDF with a matching digest fails the size test, and the digest of other content means the
// file changed.
TEST_F(PdfPagePreview, RequestTestsInTheirOrder) {
    const std::string upper_pdf = doc("MAIUSCOLO.PDF", "%PDF-1.5 pagine");
    doc("vuoto.pdf", "");
    doc("nome.pdfx", "x");
    std::string upper_sha = sha;
    // An upper-case copy of the digest, which the request accepts, as a later case shows.
    for (char& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string bad = "Richiesta pagina PDF non valida";
    struct Case {
        std::string path, sha;
        std::uint32_t page;
        std::string source, error;
    };
    const Case cases[] = {
        {pdf, sha, 0, "s", bad},
        {pdf, sha, 1001, "s", bad},
        {pdf, sha.substr(1), 1, "s", bad},
        {pdf, "g" + sha.substr(1), 1, "s", bad},
        {pdf, sha, 1, "  ", bad},
        {"manuale.pdf", sha, 1, "s", "PDF non autorizzato"},
        {(docs / "nome.pdfx").string(), sha, 1, "s", "PDF non autorizzato"},
        {t.file("fuori/x.pdf").string(), sha, 1, "s", "PDF non autorizzato"},
        {(docs / "vuoto.pdf").string(), sha256_hex(""), 1, "s", "PDF vuoto, troppo grande o non regolare"},
        {pdf, sha256_hex("altro"), 1, "s", "Documento modificato: ricarica la Knowledge prima di visualizzare la fonte"},
        // Every test passed: the missing program answers.
        {pdf, upper_sha, 1000, "s", std::string(kMissingExtractor)},
        {upper_pdf, sha, 1, "s", std::string(kMissingExtractor)},
    };
    for (const auto& c : cases) EXPECT_EQ(render_error(c.path, c.sha, c.page, c.source), c.error) << c.path << " " << c.page;
    // The preview's missing-data error has its own prefix, different from the extraction
    // command's.
    app.app_dirs.local_data.clear();
    EXPECT_EQ(render_error(pdf, sha, 1).rfind("Dati Knowledge non disponibili: ", 0), 0u);
}

// The answer is written back with its keys in alphabetical order, not in the order the fake
// printed them.
TEST_F(PdfPagePreview, ProgramRunWithThePageAndItsAnswerTested) {
    page_fake("");
    auto image = render(pdf, sha, 7);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(*image, R"({"filename":"manuale.pdf","height":600,"image":"data:image/png;base64,AAAA","page":7,"pageCount":12,"sha256":")" +
                          sha + R"(","width":800})");

    const std::string incoherent = "Anteprima PDF incoerente con la fonte";
    // A width of 4000 is accepted and an unknown extra key is tolerated. Each of these makes the
    // answer incoherent: a width of 4001, a zero or negative size, a fractional height, a page
    // count below the requested page 7, a JPEG image, a page given as a string, and an upper-case
    // digest, even though the request itself accepts one.
    const std::pair<std::string, std::string> cases[] = {
        {R"(,"width":4000,"extra":[1])", ""},
        {R"(,"width":4001)", incoherent},
        {R"(,"height":0)", incoherent},
        {R"(,"width":-5)", incoherent},
        {R"(,"height":12.5)", incoherent},
        {R"(,"pageCount":6)", incoherent},
        {R"(,"image":"data:image/jpeg;base64,AAAA")", incoherent},
        {R"(,"page":"7")", incoherent},
        {R"(,"sha256":")" + [&] {
             std::string upper = sha;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }() + "\"",
         incoherent},
    };
    for (const auto& [fields, error] : cases) {
        page_fake(fields);
        auto r = render(pdf, sha, 7);
        EXPECT_EQ(r.ok() ? "" : r.error(), error) << fields;
    }
    // Output that does not parse is invalid, while JSON that parses but is not an object is
    // incoherent.
    fake("cat >/dev/null; echo '[1, 2'");
    EXPECT_EQ(render_error(pdf, sha, 1), "Risposta anteprima PDF non valida");
    fake("cat >/dev/null; echo '[1]'");
    EXPECT_EQ(render_error(pdf, sha, 1), incoherent);

    // Exactly 8 MiB of answer is read; one byte more is refused.
    fake("sha=$(sha256sum | cut -c1-64)\n"
         "printf '{\"sha256\":\"%s\",\"filename\":\"%s\",\"page\":1,\"image\":\"data:image/png;base64,' \"$sha\" \"$2\"\n"
         "head -c $((8388608 - 179)) /dev/zero | tr '\\0' 'A'\n"
         "printf '\",\"width\":1,\"height\":1,\"pageCount\":1}'");
    // The run of A characters pads the answer so its total length is kMaxPageImageOutput, the
    // largest size accepted.
    auto exact = render(pdf, sha, 1);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact->size(), kMaxPageImageOutput);
    // One byte over the cap gives the size error rather than a parse error.
    fake("cat >/dev/null; head -c 8388609 /dev/zero");
    EXPECT_EQ(render_error(pdf, sha, 1), "Anteprima PDF troppo grande");
    // Nothing is cached or registered.
    EXPECT_FALSE(fs::exists(fs::path(root()) / kResultCacheDir));
    EXPECT_TRUE(record_files().empty());
}

// The digest is checked before the program starts, so with a mismatched digest runs() stays at
// zero.
TEST_F(PdfPagePreview, ChangedFileStartsNoProgram) {
    counting_fake();
    EXPECT_EQ(render_error(pdf, sha256_hex("versione indicizzata"), 1),
              "Documento modificato: ricarica la Knowledge prima di visualizzare la fonte");
    EXPECT_EQ(runs(), 0u);
}

}  // namespace
}  // namespace tamsel::knowledge_structured

/*
 * Tests the qv-extractor program from outside. parse_args is called directly on argument vectors.
 * Whole runs go through run_extractor, which feeds stdin by pipe or by file and collects stdout,
 * stderr and the exit code. Content failures still exit 0 with an error answer carrying the file
 * name and digest. Usage and input-size failures exit kExitUsage with empty stdout and one Italian
 * line on stderr. Page-mode document failures exit kExitDocument. The last test checks that
 * nothing is left in the TMPDIR given to the child.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "program.h"
#include "support.h"

namespace qv {
namespace {

using test::run_extractor;

TEST(ProgramArgs, AcceptsOnlyTheTwoForms) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::optional<int> page;
    };
    // There are two accepted forms: the file name alone, or with --render-pdf-page and --page N. N
    // must be 1..1000, written without a leading zero or sign. A lone --page, a missing number, an
    // empty or repeated file name, an unknown flag and no arguments all give no request.
    const std::vector<Case> cases = {
        {{"--filename", "a.pdf"}, true, std::nullopt},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "7"}, true, 7},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "1000"}, true, 1000},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "0"}, false, std::nullopt},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "1001"}, false, std::nullopt},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "07"}, false, std::nullopt},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "-1"}, false, std::nullopt},
        {{"--filename", "a.pdf", "--page", "3"}, false, std::nullopt},
        {{"--filename", "a.pdf", "--render-pdf-page"}, false, std::nullopt},
        {{"--filename"}, false, std::nullopt},
        {{"--filename", ""}, false, std::nullopt},
        {{"--filename", "a", "--filename", "b"}, false, std::nullopt},
        {{"--filename", "a.pdf", "--verbose"}, false, std::nullopt},
        {{}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedArgs parsed = parse_args(c.args);
        EXPECT_EQ(parsed.request.has_value(), c.ok) << testing::PrintToString(c.args);
        // page is nullopt in extraction form and the given number in page form; a refusal must
        // carry a non-empty error.
        if (parsed.request) EXPECT_EQ(parsed.request->page, c.page);
        else EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(Program, AnswersOneJsonValueWithTheInputsIdentity) {
    // A file name as the app passes it: the last component, any UTF-8.
    const std::string name = "Bilancio d'esercizio «2024».csv";
    const std::string input = "Voce;Importo\nAffitto;1200\n";
    const auto run = run_extractor({"--filename", name}, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto a = nlohmann::json::parse(run.out);
    test::expect_accepted(a, name, input);
    // Row 1, column 1 of the semicolon-delimited input stays the text "1200".
    EXPECT_EQ(a["tables"][0]["rows"][1][1], "1200");
}

TEST(Program, ContentFailuresAreErrorAnswersWithTheInputsIdentity) {
    struct Case {
        std::string name, input, message;
    };
    // An XLSB name, a PDF header with nothing after it, and a CSV of blank lines each give exit 0,
    // status error and the Italian message as the first issue.
    const std::vector<Case> cases = {
        {"foglio.xlsb", "PK\x03\x04 binario", "Formato XLSB (cartella binaria di Excel) non supportato: salvare il file come XLSX"},
        {"rotto.pdf", "%PDF-1.7\n", "PDF danneggiato o non leggibile"},
        {"vuoto.csv", "\n\n", "File di testo delimitato vuoto"},
    };
    for (const Case& c : cases) {
        const auto run = run_extractor({"--filename", c.name}, c.input);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto a = nlohmann::json::parse(run.out);
        EXPECT_EQ(a["filename"], c.name);
        EXPECT_EQ(a["sha256"], tamsel::sha256_hex(c.input));
        EXPECT_EQ(a["status"], "error");
        EXPECT_EQ(test::first_issue(a), c.message);
    }
}

TEST(Program, UsageAndInputLimitsExitWithAnItalianMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string input, message;
    };
    // Empty input, one byte over kMaxInputBytes, --help and page 0 are all usage failures printed
    // as the message plus a newline.
    const std::vector<Case> cases = {
        {{"--filename", "a.csv"}, "", "Documento vuoto: nessun byte ricevuto"},
        {{"--filename", "a.csv"}, std::string(kMaxInputBytes + 1, 'a'), "Documento oltre il limite di 48 MiB"},
        {{"--help"}, "x", "Uso: qv-extractor --filename NOME [--render-pdf-page --page N]"},
        {{"--filename", "a.pdf", "--render-pdf-page", "--page", "0"}, "x", "Numero di pagina non valido (da 1 a 1000)"},
    };
    for (const Case& c : cases) {
        // Both input paths must behave alike, so the limits hold whether stdin is a pipe or a
        // regular file.
        for (const auto via : {test::InputVia::Pipe, test::InputVia::File}) {
            const auto run = run_extractor(c.args, c.input, "/tmp", std::chrono::seconds(110), via);
            EXPECT_EQ(run.exit_code, kExitUsage);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, c.message + "\n");
        }
    }
}

TEST(Program, InputOfExactlyTheLimitIsRead) {
    // Bytes that are no workbook: answered at once, with the digest of every
    // byte received.
    std::string input(kMaxInputBytes, 'a');
    // Changing the last byte makes the expected digest depend on every byte up to exactly the
    // limit being read.
    input.back() = 'z';
    for (const auto via : {test::InputVia::Pipe, test::InputVia::File}) {
        const auto run = run_extractor({"--filename", "grande.xlsx"}, input, "/tmp", std::chrono::seconds(110), via);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto a = nlohmann::json::parse(run.out);
        EXPECT_EQ(a["sha256"], tamsel::sha256_hex(input));
        EXPECT_EQ(a["status"], "error");
    }
}

TEST(Program, PageModeAnswersThePageOrFailsOnStandardError) {
    const std::string pdf = test::fixture("testo-tre-pagine.pdf");
    // Page 3 of the three-page fixture: answer within kMaxPageAnswerBytes, identity and page count
    // echoed, a PNG data URL, and width and height as unsigned numbers in 1..4000.
    auto run = run_extractor({"--filename", "r.pdf", "--render-pdf-page", "--page", "3"}, pdf);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LE(run.out.size(), kMaxPageAnswerBytes);
    const auto page = nlohmann::json::parse(run.out);
    EXPECT_EQ(page["sha256"], tamsel::sha256_hex(pdf));
    EXPECT_EQ(page["filename"], "r.pdf");
    EXPECT_EQ(page["page"], 3);
    EXPECT_EQ(page["pageCount"], 3);
    EXPECT_EQ(page["image"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    for (const char* key : {"width", "height"}) {
        EXPECT_TRUE(page[key].is_number_unsigned());
        EXPECT_GE(page[key].get<int>(), 1);
        EXPECT_LE(page[key].get<int>(), 4000);
    }

    // A page past the end leaves stdout empty and names the page and the count on stderr.
    run = run_extractor({"--filename", "r.pdf", "--render-pdf-page", "--page", "9"}, pdf);
    EXPECT_EQ(run.exit_code, kExitDocument);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Pagina 9 non presente: il PDF ha 3 pagine\n");

    // An encrypted PDF in page mode is also a document failure, with its own message.
    run = run_extractor({"--filename", "p.pdf", "--render-pdf-page", "--page", "1"}, test::fixture("protetto.pdf"));
    EXPECT_EQ(run.exit_code, kExitDocument);
    EXPECT_EQ(run.err, "PDF protetto da password: impossibile leggerne il contenuto\n");
}

TEST(Program, LeavesNoFileBehind) {
    // A per-process name keeps parallel runs apart; the directory is the child's TMPDIR.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qv-extractor-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"cartella.xls", "scansione.pdf"}) {
        const auto run = run_extractor({"--filename", name}, test::fixture(name), dir.string());
        EXPECT_EQ(run.exit_code, 0) << name << run.err;
    }
    // The directory must be empty after both runs succeed; it is removed whatever the check's
    // outcome.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv

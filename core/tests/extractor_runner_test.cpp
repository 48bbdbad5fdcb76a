#include "knowledge_structured/extractor_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_extractor.h"
#include "support/temp_tree.h"
#include "util/sys_error.h"

namespace tamsel::knowledge_structured {
namespace {

using namespace std::chrono_literals;
using testing::TempTree;
using testing::write_fake_extractor;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Whether this process has no child left, running or unreaped: the run
// killed and reaped its program. (Each test runs in a process of its own.)
bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ExtractorRunner, ProgramPlaceInTheResourceFolder) {
    TempTree t;
    auto missing = sidecar_path(t.root());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), kMissingExtractor);

    t.dir("folder/extractor/qv-extractor");  // a folder in its place
    EXPECT_EQ(sidecar_path(t.path("folder")).error(), kMissingExtractor);

    auto real = write_fake_extractor(t.path("real"), "exit 0");
    ASSERT_TRUE(sidecar_path(t.path("real")).ok());
    EXPECT_EQ(*sidecar_path(t.path("real")), real);

    t.link("linked/extractor/qv-extractor", real);  // a link to a regular file passes
    EXPECT_TRUE(sidecar_path(t.path("linked")).ok());
    EXPECT_EQ(ocr_root(t.root()), t.path("ocr"));
}

TEST(ExtractorRunner, ArgumentsEnvironmentSignalsAndDescriptorsOfTheProgram) {
    TempTree t;
    // A descriptor of the app that is not close-on-exec must not reach the program.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto program = write_fake_extractor(t.root(), R"(for a in "$@"; do printf '%s\n' "$a"; done
printf 'ocr=%s\n' "$TAMSEL_KNOWLEDGE_OCR_ROOT"
printf 'home=%s\n' "$HOME"
grep -E '^Sig(Blk|Ign):' /proc/$$/status
[ -e /proc/$$/fd/)" + std::to_string(leaked) + R"( ] && echo leaked || echo closed)");

    // An app that ignores SIGPIPE must not pass that on.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    const std::string name = "a b 'c\" $(x).PDF";
    auto out = invoke_sidecar(program, name, t.path("ocr"), "x", std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
    auto got = lines(*out);
    ASSERT_EQ(got.size(), 7u) << *out;
    // No signal blocked, and none of the standard ones ignored (the C
    // library's own real-time signals are its business).
    auto standard_signals = [](const std::string& line) { return std::stoull(line.substr(8), nullptr, 16) & 0x7fffffffULL; };
    EXPECT_EQ(got[4].substr(0, 8), "SigBlk:\t");
    EXPECT_EQ(std::stoull(got[4].substr(8), nullptr, 16), 0u);
    EXPECT_EQ(got[5].substr(0, 8), "SigIgn:\t");
    EXPECT_EQ(standard_signals(got[5]), 0u);
    got.erase(got.begin() + 4, got.begin() + 6);
    EXPECT_EQ(got, (std::vector<std::string>{"--filename", name, "ocr=" + t.str("ocr"), "home=" + home, "closed"}));

    auto page = invoke_sidecar(program, "p.pdf", t.path("ocr"), "x", 1000);
    ASSERT_TRUE(page.ok()) << page.error();
    got = lines(*page);
    got.resize(5);
    EXPECT_EQ(got, (std::vector<std::string>{"--filename", "p.pdf", "--render-pdf-page", "--page", "1000"}));
    ::close(leaked);
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(ExtractorRunner, InputWrittenWhileTheOutputIsRead) {
    TempTree t;
    // cat answers while it reads: a writer that wrote everything first would
    // wait for ever on the full pipes.
    auto program = write_fake_extractor(t.root(), "exec cat");
    std::string input(6 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + (i >> 13));
    auto out = invoke_sidecar(program, "big.csv", t.path("ocr"), input, std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(*out == input);
}

TEST(ExtractorRunner, FailuresOfTheProgram) {
    TempTree t;
    const std::string multibyte = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xC3\xA8";  // è
        return s;
    }();
    std::string first_280;
    for (int i = 0; i < 280; ++i) first_280 += "\xC3\xA8";

    struct Case {
        const char* name;
        std::string script;
        std::string input;
        std::string error;
    };
    const std::string large_input(4 << 20, 'd');
    const Case cases[] = {
        {"stderr cut to 280 characters", "printf '" + multibyte + "' >&2; exit 3", "x",
         "Estrattore locale: " + first_280},
        {"invalid UTF-8 in stderr replaced", R"(printf 'bad \377\376 end' >&2; exit 1)", "x",
         "Estrattore locale: bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"no stderr", "exit 1", "x", "Estrattore locale: "},
        {"killed by a signal", "echo 'ultimo messaggio' >&2; kill -9 $$", "x", "Estrattore locale: ultimo messaggio\n"},
        {"huge stderr kept bounded", "head -c 50000000 /dev/zero | tr '\\0' 'e' >&2; exit 2", "x",
         "Estrattore locale: " + std::string(280, 'e')},
        {"exit 0 after part of a large input", "head -c 10 >/dev/null; echo '{}'", large_input,
         "Invio documento all'estrattore: " + system_error_text(EPIPE)},
        {"output one byte past the limit, exit 1", "head -c 25165825 /dev/zero; exit 1", "x",
         "Risultato troppo grande per l'indice"},
    };
    for (const auto& c : cases) {
        auto program = write_fake_extractor(t.path(c.name), c.script);
        auto out = invoke_sidecar(program, "doc.xlsx", t.path("ocr"), c.input, std::nullopt);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }

    auto not_executable = write_fake_extractor(t.path("plain"), "exit 0", 0644);
    auto out = invoke_sidecar(not_executable, "doc.pdf", t.path("ocr"), "x", std::nullopt);
    EXPECT_EQ(out.ok() ? "" : out.error(), "Avvio estrattore locale fallito: " + system_error_text(EACCES));
}

TEST(ExtractorRunner, OutputLimitExactlyAndPastIt) {
    TempTree t;
    auto exact = write_fake_extractor(t.path("exact"), "head -c 25165824 /dev/zero");
    auto out = invoke_sidecar(exact, "a.csv", t.path("ocr"), "x", std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), kMaxExtractionOutput);

    // Output without end: the read stops past the limit and the program is
    // killed at once (a run that waited for the time limit would answer the
    // time limit's message instead).
    auto endless = write_fake_extractor(t.path("endless"), "exec cat /dev/zero");
    SidecarLimits limits;
    out = invoke_sidecar(endless, "a.csv", t.path("ocr"), "x", std::nullopt, limits);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Risultato troppo grande per l'indice");
    EXPECT_TRUE(no_child_left());

    limits.max_output = 8;
    limits.output_too_large = "Anteprima PDF troppo grande";
    auto nine = write_fake_extractor(t.path("nine"), "printf 123456789");
    out = invoke_sidecar(nine, "a.pdf", t.path("ocr"), "x", 1, limits);
    EXPECT_EQ(out.ok() ? "" : out.error(), "Anteprima PDF troppo grande");
}

TEST(ExtractorRunner, TimeLimitKillsAndReapsTheProgram) {
    TempTree t;
    SidecarLimits limits;
    limits.time = 300ms;
    struct Case {
        const char* name;
        std::string input;
    };
    // A slow program, and one that never reads a large input (the writer
    // must not wait for it).
    for (const Case& c : {Case{"slow", "x"}, Case{"never reads", std::string(8 << 20, 'i')}}) {
        auto program = write_fake_extractor(t.path(c.name), "exec sleep 30");
        auto out = invoke_sidecar(program, "a.ods", t.path("ocr"), c.input, std::nullopt, limits);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error(), "Estrazione oltre il limite di 120 secondi") << c.name;
        EXPECT_TRUE(no_child_left()) << c.name;
    }
}

}  // namespace
}  // namespace tamsel::knowledge_structured

/*
 * Runs one extractor request: it parses the arguments, puts limits on the process, reads the
 * document from standard input and writes one JSON answer to standard output. Arguments are
 * checked before any limits are set, the limits come before the document is read, and SIGPIPE is
 * ignored so a closed output shows up as a failed write. In a page request ContentError ends with
 * exit 1. In an extraction ContentError becomes an error answer that is still written with exit 0.
 * Any other exception ends with exit 3 and a message on standard error.
 */
#include "program.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "answer.h"
#include "document_input.h"
#include "extract.h"
#include "huge_pages.h"
#include "ocr.h"
#include "pdf_text.h"
#include "self_limits.h"

namespace qv {
namespace {

constexpr const char* kUsage = "Uso: qv-extractor --filename NOME [--render-pdf-page --page N]";
// Readers stop well before the app's 120 s and the program's own alarm.
constexpr auto kRunBudget = std::chrono::seconds(95);

// Writes the message and a line feed to standard error, retrying interrupted writes and giving up
// silently on any other failure.
void say(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// False on a write error or a zero-length write; errno then holds the cause the caller reports.
bool write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Accepts one to four digits with no leading zero, valued 1 to 1000: "7" passes, while "07",
// "1001" and "12a" are refused.
std::optional<int> page_number(const std::string& text) {
    if (text.empty() || text.size() > 4 || text[0] == '0') return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 1000) return std::nullopt;
    return value;
}

}  // namespace

// Each option may appear once; a repeat, an unknown word or an option missing its value returns
// the usage message.
ParsedArgs parse_args(const std::vector<std::string>& args) {
    Request request;
    bool have_name = false, render = false;
    std::optional<int> page;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--filename" && i + 1 < args.size() && !have_name) {
            request.filename = args[++i];
            have_name = true;
        } else if (a == "--render-pdf-page" && !render) {
            render = true;
        } else if (a == "--page" && i + 1 < args.size() && !page) {
            page = page_number(args[++i]);
            // A bad page value gets its own message rather than the usage line.
            if (!page) return {std::nullopt, "Numero di pagina non valido (da 1 a 1000)"};
        } else {
            return {std::nullopt, kUsage};
        }
    }
    if (!have_name || request.filename.empty()) return {std::nullopt, kUsage};
    // --render-pdf-page and --page must come together or not at all.
    if (render != page.has_value()) return {std::nullopt, kUsage};
    request.page = page;
    return {request, {}};
}

int run_program(int argc, char** argv) {
    // Skips argv[0] when present; with argc 0 the list is empty and parsing fails on the missing
    // filename.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedArgs parsed = parse_args(args);
    if (!parsed.request) {
        say(parsed.error);
        return kExitUsage;
    }
    const Request& request = *parsed.request;
    // Usage errors return before this point, so they never set up limits.
    limit_ocr_threads();
    prepare_heap();
    apply_self_limits();
    // A reader that closes its end then makes write fail with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        DocumentInput input;
        switch (input.read_all(STDIN_FILENO, kMaxInputBytes)) {
        case DocumentInput::State::Ok: break;
        case DocumentInput::State::Empty: say("Documento vuoto: nessun byte ricevuto"); return kExitUsage;
        case DocumentInput::State::TooLarge: say("Documento oltre il limite di 48 MiB"); return kExitUsage;
        case DocumentInput::State::Failed:
            say(std::string("Lettura del documento non riuscita: ") + std::strerror(errno));
            return kExitInternal;
        }
        const std::string_view bytes = input.bytes();
        // The hash is taken once and goes into every answer, error answers included.
        const std::string sha256 = input_sha256(bytes);
        std::string answer;
        if (request.page) {
            try {
                answer = render_pdf_page_json(bytes, request.filename, sha256, *request.page);
            } catch (const ContentError& e) {
                say(e.what());
                return kExitDocument;
            }
        } else {
            const Deadline deadline(kRunBudget);
            std::optional<Extraction> ex;
            try {
                ex = extract_document(request.filename, bytes, deadline);
            } catch (const ContentError& e) {
                // An extraction failure still yields a normal JSON answer, written below with exit
                // 0.
                answer = error_answer_json(detect_format(request.filename, bytes), request.filename, sha256, e.code(),
                                           e.what());
            }
            if (ex) {
                input.release();  // the answer may need the room
                answer = answer_json(std::move(*ex), request.filename, sha256);
            }
        }
        if (!write_all(STDOUT_FILENO, answer)) {
            say(std::string("Scrittura della risposta non riuscita: ") + std::strerror(errno));
            return kExitInternal;
        }
        return kExitOk;
    } catch (const std::bad_alloc&) {
        say("Memoria insufficiente per estrarre il documento");
    } catch (const std::exception& e) {
        say(std::string("Errore interno dell'estrattore: ") + e.what());
    }
    return kExitInternal;
}

}  // namespace qv

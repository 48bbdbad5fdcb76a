/*
 * Waits for the managed server to become ready by polling two loopback endpoints. /health must
 * answer 2xx, then /v1/models must answer 2xx with a body whose first model id equals the alias
 * the server was started with. Before each round, and once more after a match, the held process id
 * and alias are checked again. A server that ended or was replaced therefore fails the wait with
 * its recorded end. The text of each failed round is kept, and the last one is reported when the
 * time limit passes.
 */
#include "model_runtime/runtime_readiness.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "model_runtime/managed_runtime.h"
#include "util/json_depth.h"
#include "util/loopback_http.h"
#include "util/unicode_space.h"

namespace tamsel::model_runtime {
namespace {

// Bodies of /v1/models are read up to 1 MiB; a larger one counts as incomplete and yields no model
// id.
constexpr std::size_t kMaxBody = 1024 * 1024;
// JSON nested deeper than this is rejected before parsing, which bounds the parser's recursion.
constexpr int kMaxNesting = 64;

// Reason phrases for the status shown in failure texts; an unknown code gives null and is shown as
// the bare number.
const char* standard_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

struct ProbeAnswer {
    int status = 0;
    std::string body;
    bool body_complete = false;  // read whole, within the limit
};

// One GET. With `read_body` false the body is not read: the transfer ends
// with the head. A body over the limit is left incomplete.
Result<ProbeAnswer> probe(const PreparedRequest& request, bool read_body) {
    ProbeAnswer answer;
    bool head_seen = false, too_large = false;
    Status sent = perform_http(
        request,
        [&](HttpHead head) {
            head_seen = true;
            answer.status = head.status;
        },
        [&](std::string_view chunk) {
            if (!read_body) return false;
            if (answer.body.size() + chunk.size() > kMaxBody) {
                // The transfer stops at the chunk that would cross the limit, and the bytes kept
                // so far go unused because body_complete stays false.
                too_large = true;
                return false;
            }
            answer.body.append(chunk);
            return true;
        });
    // Once the head has arrived, the answer is kept whatever perform_http reports, including when
    // the body callback stopped the transfer.
    if (!head_seen) return std::move(sent).take_error();
    answer.body_complete = read_body && sent.ok() && !too_large;
    return answer;
}

Result<PreparedRequest> probe_request(const std::string& path, const RuntimeTimings& t) {
    HttpRequest request;
    request.url = std::string(kManagedEndpoint) + path;
    auto prepared = prepare_http_request(std::move(request));
    if (!prepared) return prepared;
    prepared->connect_timeout = t.probe_connect_limit;
    prepared->total_timeout = t.probe_request_limit;
    return prepared;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string RuntimeReadiness::to_json() const {
    nlohmann::ordered_json j;
    j["status"] = status;
    j["endpoint"] = endpoint;
    j["modelId"] = model_id;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string http_status_text(int status) {
    const char* reason = standard_reason(status);
    // 503 gives "503 Service Unavailable", while 299 gives just "299".
    return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

std::optional<std::string> first_model_id(const std::string& body) {
    if (json_nesting_depth(body) > kMaxNesting) return std::nullopt;
    // Without exceptions, malformed JSON becomes a discarded value, which fails the object test
    // below.
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    auto data = json.find("data");
    // Only the first entry of "data" is looked at; an empty array means no model is served yet.
    if (data == json.end() || !data->is_array() || data->empty()) return std::nullopt;
    const auto& first = data->front();
    if (!first.is_object()) return std::nullopt;
    auto id = first.find("id");
    if (id == first.end() || !id->is_string()) return std::nullopt;
    // The id is trimmed before it is compared with the alias, and an id of whitespace alone counts
    // as none.
    std::string_view trimmed = trim_unicode_whitespace(id->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<RuntimeReadiness> wait_managed_runtime_ready(AppHandle& app) {
    auto& runtime = app.state().get<ManagedRuntime>();
    const RuntimeTimings& t = runtime.timings();
    auto health = probe_request("/health", t);
    if (!health) return std::move(health).take_error();
    auto models = probe_request("/v1/models", t);
    if (!models) return std::move(models).take_error();

    struct Held {
        std::uint32_t pid = 0;
        std::string alias;
    };
    // The pid and alias are copied under the mutex once, and every later check compares against
    // these copies.
    Result<Held> held = runtime.with([](ProcessState& s) -> Result<Held> {
        // With no child held, the server's recorded end, when there is one, explains why there is
        // nothing to wait for.
        if (!s.child) return fail(s.last_error.value_or("Il processo llama-server non è in esecuzione"));
        if (!s.expected_alias) return fail("Identificativo del processo non disponibile");
        return Held{s.child->pid(), *s.expected_alias};
    });
    if (!held) return std::move(held).take_error();

    // Read only after a mismatch, when the monitor may already have recorded the server's end.
    auto process_gone = [&] {
        return runtime.with([](ProcessState& s) {
            return s.last_error.value_or("Il processo gestito è terminato o cambiato");
        });
    };

    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        // Checked before probing, so a server that died is reported at once rather than after the
        // time limit.
        if (!running_process_matches(app, held->pid, held->alias)) return fail(process_gone());

        // One attempt: its failure text, or the id that the server serves.
        Result<std::string> attempt = [&]() -> Result<std::string> {
            auto h = probe(*health, /*read_body=*/false);
            if (!h) return fail("Server non ancora raggiungibile: " + h.error());
            if (!is_success(h->status)) return fail("Modello in caricamento: HTTP " + http_status_text(h->status));
            auto m = probe(*models, /*read_body=*/true);
            if (!m) return fail("API modelli non disponibile: " + m.error());
            if (!is_success(m->status)) return fail("API modelli: HTTP " + http_status_text(m->status));
            // An incomplete or oversized body is treated like a body without a model id.
            std::optional<std::string> id = m->body_complete ? first_model_id(m->body) : std::nullopt;
            if (!id) return fail("Nessun modello valido in /v1/models");
            return *id;
        }();

        if (attempt) {
            // A 2xx answer naming another id fails at once instead of polling again.
            if (*attempt != held->alias) return fail("Il server HTTP non corrisponde al runtime gestito");
            // The process may have ended or been replaced during the probes, so the match is
            // confirmed again before reporting ready.
            if (!running_process_matches(app, held->pid, held->alias)) return fail("Runtime cambiato durante la verifica");
            return RuntimeReadiness{"ready", kManagedEndpoint, *attempt};
        }
        // The limit is tested after a failed attempt and before sleeping; with the defaults of 180
        // s and 800 ms there are at most 225 sleeps, and the error carries the last attempt's
        // text.
        if (std::chrono::steady_clock::now() - started >= t.ready_limit)
            return fail("Timeout caricamento modello: " + attempt.error());
        std::this_thread::sleep_for(t.ready_poll_interval);
    }
}

}  // namespace tamsel::model_runtime

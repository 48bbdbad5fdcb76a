#pragma once
// The page's HTTP facility: an HTTP/1.1 client over libcurl that reaches only
// the loopback address, for the runtime client's requests to the model
// servers (health, model list, streamed chat completions).
//
// The HTTP scope: scheme "http", host "127.0.0.1" or "localhost", any port
// and path; no credentials in the URL. The URL is parsed once (WHATWG rules,
// util/whatwg_url.h), that parse is tested, and exactly its serialisation
// (without the fragment) is what libcurl is given, with scheme, host and port
// set part by part, so that no second parser decides where the request goes.
// A URL outside the scope is refused before anything is sent. Redirects are
// not followed: a 3xx answer reaches the page as it is. No proxy is used,
// and every request opens a fresh connection that is closed afterwards (the
// model server closes its connection after every streamed answer; a reused
// connection could be a dead one).
//
// Two layers:
//  - perform_http: one blocking request on the calling thread, delivering the
//    head and then the body chunk by chunk through callbacks, cancelled
//    promptly through a std::stop_token;
//  - HttpFacility: the page's operations "fetch", "head", "read" and "cancel"
//    over a table of live requests, each request on a thread of its own, with
//    the body buffered up to a bound per request (the transfer waits while
//    the page has not read what is buffered). A request is named by its id
//    from the moment it is sent, so that the page can cancel it at any stage,
//    while it connects and waits for the head included.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "util/whatwg_url.h"

namespace tamsel {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A request as the page describes it.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // bytes; not allowed with GET or HEAD
    std::optional<std::chrono::milliseconds> connect_timeout;
};

// A request that passed every test: what perform_http sends.
struct PreparedRequest {
    std::string method;  // a token; GET, HEAD, POST, PUT, DELETE, OPTIONS, PATCH in upper case
    url::Url url;        // the one parse of the page's URL
    std::string target;  // url.serialize(true): exactly what is requested
    std::vector<HttpHeader> headers;  // forbidden request headers removed
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The whole transfer's limit, from sending to the body's end.
    std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpHead {
    int status = 0;
    std::string status_text;
    std::vector<HttpHeader> headers;  // in arrival order, names as sent
};

// Whether a parsed URL lies inside the HTTP scope.
bool http_scope_allows(const url::Url& url);

// Parses and tests a request. Refused: a URL that does not parse or lies
// outside the scope (https, another host, credentials...), a method that is
// not a token or is CONNECT, TRACE or TRACK, a header name that is not a
// token, a header value with CR, LF or NUL, and a body with GET or HEAD.
// Headers that a browser's fetch forbids a page to set (Host, Content-Length,
// Connection, Transfer-Encoding, Cookie, Proxy-*, Sec-*, ...) are dropped
// silently, as fetch does; header values are trimmed of blanks.
Result<PreparedRequest> prepare_http_request(HttpRequest request);

// The refusal of a URL outside the scope (also for a URL that does not parse).
std::string http_url_refused_error(std::string_view url);
// The failure of a cancelled request.
inline constexpr std::string_view kHttpCancelledError = "Richiesta HTTP annullata";

// Receives the head once, before any body chunk.
using HttpHeadCallback = std::function<void(HttpHead)>;
// Receives each body chunk in order. It may block to hold the transfer back
// (it should then also wake on the stop token); answering false aborts the
// transfer, which then fails with kHttpCancelledError.
using HttpChunkCallback = std::function<bool(std::string_view)>;

// Sends `request` and blocks until the transfer ends. On success the head has
// been delivered and the whole body after it. On failure before the head the
// error names what failed (the connection, the time limit...); a failure
// after the head ends the body there. A stop request ends the transfer within
// moments (the wait for the network is woken) with kHttpCancelledError.
Status perform_http(const PreparedRequest& request, const HttpHeadCallback& on_head,
                    const HttpChunkCallback& on_chunk, std::stop_token stop = {});

// ---------------------------------------------------------------------------

struct HttpFacilityLimits {
    // Body bytes received but not yet read by the page, per request; the
    // transfer waits while this is reached.
    std::size_t max_buffered_bytes = 1024 * 1024;
    // Body bytes handed over by one read.
    std::size_t max_read_bytes = 256 * 1024;
    // Live requests (sent, not yet read to the end nor cancelled). When a new
    // request would exceed it, the least recently used live request that the
    // page is not waiting on (no head or read pending) is cancelled, or the
    // least recently used of all when the page waits on every one: a page
    // that leaves a body unread cannot exhaust memory, and a stream waiting
    // for its first token is not dropped for a forgotten health answer.
    std::size_t max_live_requests = 32;
};

// What one read hands over: the next bytes, and whether the body ends with
// them. A read answers as soon as at least one byte is buffered or the body
// has ended.
struct HttpBodyRead {
    std::string bytes;
    bool done = false;
};

using HttpRequestId = std::uint64_t;

// The page's HTTP operations. Thread-safe. Every callback is called exactly
// once, on the facility's worker thread or on the caller's thread, never
// under a lock of the facility; the shell forwards the answer to the page.
class HttpFacility {
public:
    // `spawn` runs a task off the caller's thread (the application's task
    // spawner); by default each task gets a thread of its own, owned by the
    // facility.
    explicit HttpFacility(HttpFacilityLimits limits = {},
                          std::function<void(std::function<void()>)> spawn = nullptr);
    // Cancels every live request. The facility's own threads are joined (a
    // cancelled transfer ends at once); tasks given to a caller's spawner are
    // not waited for.
    ~HttpFacility();
    HttpFacility(const HttpFacility&) = delete;
    HttpFacility& operator=(const HttpFacility&) = delete;

    // "fetch": tests the request (a refusal fails at once and nothing is
    // sent), then sends it on a thread of its own and answers its id at once,
    // before anything has arrived: from then on the id names the request for
    // head, read and cancel.
    Result<HttpRequestId> start(HttpRequest request);

    // "head": the response head, as soon as it has arrived (at once when it
    // has already), or the failure of the transfer before it; asked again it
    // answers the same head. Fails for an unknown (ended, cancelled or
    // evicted) id, and while another head of the same request waits. A
    // request that failed before its head is over once the failure has been
    // answered here (or by read). Cancelling answers a waiting head with
    // kHttpCancelledError.
    void head(HttpRequestId id, std::function<void(Result<HttpHead>)> done);

    // start followed by head: `done` receives the head or the failure (the
    // refusal too). Answers the id, or 0 when the request was refused.
    HttpRequestId fetch(HttpRequest request, std::function<void(Result<HttpHead>)> done);

    // "read": the next body bytes. Fails for an unknown (ended, cancelled or
    // evicted) id, while another read of the same request waits, and with the
    // transfer's failure once the bytes before it have been read. The read
    // that reports `done` ends the request and frees its id.
    void read(HttpRequestId id, std::function<void(Result<HttpBodyRead>)> done);

    // "cancel": ends the request at any stage (connecting, waiting for the
    // head, streaming the body) and frees its id; a waiting head or read
    // answers with kHttpCancelledError. An unknown id is ignored.
    void cancel(HttpRequestId id);

    std::size_t live_requests() const;

private:
    struct Shared;
    struct Request;
    class OwnedThreads;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<OwnedThreads> threads_;  // only with the default spawner
};

// The page's JSON for the facility (the shell's router uses these):
//   fetch args {method, url, headers: [[name, value], ...], body: text|null}
//   fetch answer {rid}, as soon as the request is sent
//   head args {rid}; head answer {status, statusText, headers: [[name, value], ...]}
//   read args {rid}; read answer {done, chunk} with the bytes in base64
//   cancel args {rid}; cancel answer null
// An argument error is the shell's argument error naming the operation.
Result<HttpRequest> http_request_from_args(std::string_view operation, const nlohmann::json& args);
Result<HttpRequestId> http_request_id_from_args(std::string_view operation, const nlohmann::json& args);
nlohmann::json http_head_to_json(const HttpHead& head);
nlohmann::json http_read_to_json(const HttpBodyRead& read);

std::string base64_encode(std::string_view bytes);

}  // namespace tamsel

#include "util/loopback_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "lib/command.h"
#include "util/curl_handles.h"
#include "util/utf8_lossy.h"

namespace tamsel {
namespace {

// Bytes of response headers accepted before the transfer is refused.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// These are the characters of HTTP's token grammar: letters, digits and the listed punctuation.
bool is_tchar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty string is not a token. Method and header names must pass this test.
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Only A–Z are changed, so other bytes, UTF-8 included, pass through unchanged whatever the
// locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Header lines from libcurl end in CRLF, and this removes it along with surrounding spaces and
// tabs.
std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The request headers that a page's fetch may not set.
bool is_forbidden_request_header(std::string_view name) {
    // The comparison is made after lowercasing, so "Content-Length" matches "content-length". Any
    // name starting with "proxy-" or "sec-", such as "Sec-Fetch-Mode", is refused as well.
    static constexpr std::string_view kForbidden[] = {
        "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
        "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive",
        "origin", "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via"};
    std::string lower = ascii_lower(name);
    if (lower.starts_with("proxy-") || lower.starts_with("sec-")) return true;
    return std::find(std::begin(kForbidden), std::end(kForbidden), lower) != std::end(kForbidden);
}

// The state of one transfer shared with libcurl's callbacks.
struct Transfer {
    // Points to perform_http's callback parameters, which outlive the transfer because libcurl
    // calls back only inside perform_http.
    const HttpHeadCallback* on_head = nullptr;
    const HttpChunkCallback* on_chunk = nullptr;
    HttpHead head;
    // Makes sure the head is delivered once, whether the final blank header line or the first body
    // bytes come first.
    bool head_sent = false;
    // True while the current header block began with a status of 200 or more. Only that block's
    // blank line ends the head given to the page.
    bool in_final_block = false;
    bool refused_by_consumer = false;
    bool headers_too_large = false;
    // Counts every header block, interim ones included, against kMaxHeaderBytes.
    std::size_t header_bytes = 0;

    void send_head() {
        if (head_sent) return;
        // The flag is set before the call, and the head is moved out and cleared, so later calls
        // do nothing.
        head_sent = true;
        (*on_head)(std::move(head));
        head = {};
    }
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// each block. Returning less than `n` aborts the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->header_bytes += n;
    // Returning 0 makes libcurl stop the transfer. perform_http then reports that the headers were
    // too large, rather than a generic error.
    if (t->header_bytes > kMaxHeaderBytes) {
        t->headers_too_large = true;
        return 0;
    }
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new header block: an interim (1xx) answer is followed by another.
        t->head.headers.clear();
        auto sp = line.find(' ');
        std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        int status = 0;
        std::size_t i = 0;
        while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') status = status * 10 + (rest[i++] - '0');
        t->head.status = status;
        t->head.status_text = std::string(trim_blanks(rest.substr(i)));
        t->in_final_block = status >= 200;
        return n;
    }
    std::string_view trimmed = trim_blanks(line);
    if (trimmed.empty()) {
        if (t->in_final_block) t->send_head();
        return n;
    }
    // The untrimmed line is tested, because trimming would hide the leading blank that marks a
    // continuation.
    if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
        // An obsolete folded continuation of the previous value.
        t->head.headers.back().value += ' ';
        t->head.headers.back().value += trimmed;
        return n;
    }
    auto colon = trimmed.find(':');
    // A line without a colon is dropped instead of failing the transfer.
    if (colon == std::string_view::npos) return n;  // not a header: ignored
    t->head.headers.push_back(
        {std::string(trim_blanks(trimmed.substr(0, colon))), std::string(trim_blanks(trimmed.substr(colon + 1)))});
    return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The head always reaches the consumer before the first body chunk.
    t->send_head();
    if (n == 0) return 0;
    // A consumer that returns false stops the transfer. The nonzero short count makes libcurl fail
    // with a write error, and perform_http reports that as cancellation.
    if (!(*t->on_chunk)(std::string_view(data, n))) {
        t->refused_by_consumer = true;
        return 0;
    }
    return n;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    // nullopt when the URL lacks the part or libcurl cannot give it. libcurl's own copy is freed
    // with curl_free.
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Whether libcurl's parse of the URL names the same scheme, host and port.
bool curl_agrees(CURLU* u, const url::Url& ours) {
    auto scheme = url_part(u, CURLUPART_SCHEME);
    auto host = url_part(u, CURLUPART_HOST);
    auto port = url_part(u, CURLUPART_PORT);  // nothing when the URL names none
    auto user = url_part(u, CURLUPART_USER);
    auto password = url_part(u, CURLUPART_PASSWORD);
    std::optional<std::string> our_port;
    if (ours.port) our_port = std::to_string(*ours.port);
    return scheme == ours.scheme && host && *host == ours.host->text && port == our_port && !user && !password;
}

std::string transfer_error(const PreparedRequest& r, CURLcode code) {
    return "Richiesta HTTP non riuscita (" + std::string(curl_easy_strerror(code)) + "): " + r.target;
}

}  // namespace

bool http_scope_allows(const url::Url& u) {
    if (u.scheme != "http" || !u.host || u.includes_credentials() || u.has_opaque_path) return false;
    return u.host->text == "127.0.0.1" || u.host->text == "localhost";
}

std::string http_url_refused_error(std::string_view url) {
    return "URL non consentito (solo http://127.0.0.1 e http://localhost): " + std::string(url);
}

Result<PreparedRequest> prepare_http_request(HttpRequest request) {
    auto parsed = url::parse(request.url);
    if (!parsed || !http_scope_allows(*parsed)) return fail(http_url_refused_error(request.url));

    PreparedRequest out;
    // The fragment is left out, since it is never sent. perform_http serialises the URL again and
    // compares the result with this target.
    out.target = parsed->serialize(/*exclude_fragment=*/true);
    out.url = std::move(*parsed);

    if (!is_token(request.method)) return fail("Metodo HTTP non valido: " + request.method);
    std::string upper = ascii_upper(request.method);
    // These methods are refused whatever their case, since `upper` is compared.
    if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK")
        return fail("Metodo HTTP non consentito: " + request.method);
    static constexpr std::string_view kNormalised[] = {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"};
    bool known = std::find(std::begin(kNormalised), std::end(kNormalised), upper) != std::end(kNormalised);
    // Known methods are uppercased, so "get" becomes "GET". Any other token is kept as written, so
    // "purge" stays "purge".
    out.method = known ? upper : request.method;
    if (request.body && (out.method == "GET" || out.method == "HEAD"))
        return fail("Una richiesta " + out.method + " non può avere un corpo");

    for (auto& h : request.headers) {
        if (!is_token(h.name)) return fail("Nome di intestazione HTTP non valido: " + h.name);
        // The view is three bytes long so that NUL is searched too. A CR or LF in a value would
        // split it into further header lines.
        if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail("Valore di intestazione HTTP non valido per " + h.name);
        // A forbidden header is dropped without an error, and the request still goes ahead.
        if (is_forbidden_request_header(h.name)) continue;
        out.headers.push_back({std::move(h.name), std::string(trim_blanks(h.value))});
    }
    out.body = std::move(request.body);
    out.connect_timeout = request.connect_timeout;
    return out;
}

// Runs the transfer on the calling thread until it ends, fails or is stopped. Both callbacks are
// called on this thread.
Status perform_http(const PreparedRequest& request, const HttpHeadCallback& on_head,
                    const HttpChunkCallback& on_chunk, std::stop_token stop) {
    // The scope is tested again here: this is the one place that sends.
    if (!http_scope_allows(request.url) || request.url.serialize(true) != request.target)
        return fail(http_url_refused_error(request.target));
    // A request stopped before it starts sends nothing at all.
    if (stop.stop_requested()) return fail(std::string(kHttpCancelledError));
    curl_global_init_once();

    // Declared so that the handles go before what they refer to.
    CurlUrlPtr u(curl_url());
    CurlSlistPtr headers;
    CurlEasyPtr easy(curl_easy_init());
    CurlMultiPtr multi(curl_multi_init());
    if (!u || !easy || !multi) return fail("Client HTTP non disponibile");

    // libcurl is given the serialised URL whole (setting parts one by one
    // would re-encode them), and its own parse must agree with ours on
    // where the request goes before anything is sent.
    if (curl_url_set(u.get(), CURLUPART_URL, request.target.c_str(), 0) != CURLUE_OK ||
        !curl_agrees(u.get(), request.url))
        return fail(http_url_refused_error(request.target));

    // curl_slist_append returns the list's head, or null on failure, which leaves the old list
    // intact. release followed by reset hands that head back to `headers` without freeing the
    // nodes it already holds.
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    bool headers_ok = add_header("Expect:");  // no 100-continue round trip
    for (const auto& h : request.headers)
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        headers_ok = headers_ok && add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    if (!headers_ok) return fail("Client HTTP non disponibile");

    // `t` lives on this stack. libcurl calls back with it only inside curl_multi_perform, below.
    Transfer t;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_CURLU, u.get());
    // The request may use only http, redirects are never followed, every proxy is disabled for all
    // hosts, and each transfer opens its own connection and does not keep it.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Dot segments in the path are sent as given, so the path sent is exactly `target`'s.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_bytes);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Both timeouts are in milliseconds; a timeout left empty sets no limit.
    if (request.connect_timeout)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    if (request.total_timeout)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));

    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // A POST without a body still sends an empty body of size 0. The size is set explicitly,
        // so a body holding NUL bytes is sent whole.
        if (request.body || request.method == "POST") {
            // libcurl keeps the pointer: it must be the request's own bytes.
            const char* data = request.body ? request.body->data() : "";
            std::size_t size = request.body ? request.body->size() : 0;
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
        }
    }

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail("Client HTTP non disponibile");
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    {
        // A stop request wakes the wait for the network at once.
        CURLM* m = multi.get();
        // curl_multi_wakeup interrupts curl_multi_poll, so cancellation does not wait out the 1000
        // ms poll. The callback is removed when this block ends, before the multi handle is
        // destroyed.
        std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        for (;;) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            // With nothing left running, the transfer's outcome is read from libcurl's DONE
            // messages.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* msg = curl_multi_info_read(m, &left))
                    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
                break;
            }
            if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    // The easy handle is detached before the handles are destroyed.
    curl_multi_remove_handle(multi.get(), e);

    // Cancellation is tested first, because a consumer's refusal and a stop both surface from
    // libcurl as a transfer error.
    if (cancelled || t.refused_by_consumer || stop.stop_requested()) return fail(std::string(kHttpCancelledError));
    // A header overflow also shows up as a libcurl write error, so it is tested before `result`.
    if (t.headers_too_large) return fail("Intestazioni HTTP troppo grandi: " + request.target);
    if (result != CURLE_OK) return fail(transfer_error(request, result));
    // A transfer that succeeds without a final head still fails, so a success always means the
    // head callback was called.
    if (!t.head_sent) return fail("Risposta HTTP senza intestazioni: " + request.target);
    return ok_status();
}

// ---------------------------------------------------------------------------

struct HttpFacility::Request {
    HttpRequestId id = 0;
    // Shared by cancel, which requests the stop, and by the transfer, which watches the stop token
    // in the network wait and in the wait for buffer room.
    std::stop_source stop;

    // Guards every field below it.
    std::mutex mutex;
    std::condition_variable_any space;  // the buffer has room again
    std::optional<HttpHead> head;       // once it has arrived
    std::optional<std::string> head_failure;  // the transfer ended without a head
    // At most one pending callback for the head and one for the body; a second is refused by head
    // or read.
    std::function<void(Result<HttpHead>)> waiting_head;
    std::function<void(Result<HttpBodyRead>)> waiting_read;
    // Body bytes received but not yet handed to a read.
    std::string buffer;
    bool ended = false;  // the transfer is over
    std::optional<std::string> failure;  // why it ended badly
    // Lets a head or read that found the request just before cancel removed it still answer with
    // the cancelled error.
    bool cancelled = false;
};

struct HttpFacility::Shared {
    HttpFacilityLimits limits;
    std::function<void(std::function<void()>)> spawn;

    // Lock order: this mutex, then a request's; never the other way round.
    mutable std::mutex mutex;
    struct Live {
        std::shared_ptr<Request> request;
        std::uint64_t last_used = 0;
    };
    // Holds only the requests the page can still address. A request taken out of it stays alive
    // while its transfer thread holds its shared_ptr.
    std::map<HttpRequestId, Live> live;
    // Ids start at 1, so fetch can return 0 for a request that never started.
    HttpRequestId next_id = 1;
    // A counter that grows on each start and each touch. Its values order requests by last use.
    std::uint64_t clock = 0;

    // Looks a request up and marks it as just used.
    std::shared_ptr<Request> touch(HttpRequestId id) {
        std::lock_guard lock(mutex);
        auto it = live.find(id);
        if (it == live.end()) return nullptr;
        it->second.last_used = ++clock;
        return it->second.request;
    }

    // Removes the request from the table, so later calls with its id get "unknown".
    std::shared_ptr<Request> take(HttpRequestId id) {
        std::lock_guard lock(mutex);
        auto it = live.find(id);
        if (it == live.end()) return nullptr;
        auto r = std::move(it->second.request);
        live.erase(it);
        return r;
    }

    // The live request to give up for a new one: the least recently used that
    // the page is not waiting on, else the least recently used of all. The
    // caller holds `mutex`.
    HttpRequestId eviction_candidate() const {
        const Live* idle = nullptr;
        const Live* any = nullptr;
        // Each request's lock is taken while `mutex` is held, in the order stated above.
        for (const auto& [id, entry] : live) {
            if (!any || entry.last_used < any->last_used) any = &entry;
            bool waited_on;
            {
                std::lock_guard lock(entry.request->mutex);
                waited_on = entry.request->waiting_head || entry.request->waiting_read;
            }
            if (!waited_on && (!idle || entry.last_used < idle->last_used)) idle = &entry;
        }
        // Called only when the table is full, and the limit is at least 1, so `any` is never null
        // here. With last_used values 3, 5 and 7, where request 3 is being waited on, request 5 is
        // chosen.
        return (idle ? idle : any)->request->id;
    }

    // Moves up to one read's worth of the buffer out; the caller holds the request's lock.
    HttpBodyRead take_bytes(Request& r) const {
        HttpBodyRead read;
        // With 10 buffered bytes and max_read_bytes 4, a read takes 4 bytes, leaves 6, and reports
        // done false.
        std::size_t n = std::min(r.buffer.size(), limits.max_read_bytes);
        read.bytes = r.buffer.substr(0, n);
        r.buffer.erase(0, n);
        // done only once the buffer is drained and the transfer has ended without a failure. A
        // failure is reported by the next read instead.
        read.done = r.buffer.empty() && r.ended && !r.failure;
        return read;
    }
};

// The transfer threads of a facility without a spawner of its caller's. They
// are joined, not detached: a thread still unwinding libcurl and its TLS
// library when its owner is gone would outlive everything it was given.
// Finished threads are joined when the next one starts, the rest at the end.
class HttpFacility::OwnedThreads {
public:
    // Blocks until every remaining transfer ends. The facility's destructor cancels all live
    // requests first so that this does not wait on the network.
    ~OwnedThreads() {
        std::lock_guard lock(mutex_);
        for (auto& w : workers_) w.thread.join();
    }

    void spawn(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        // A worker is joined only after its flag is set, which is the last thing its thread does,
        // so this join returns almost at once.
        std::erase_if(workers_, [](Worker& w) {
            if (!*w.finished) return false;
            w.thread.join();
            return true;
        });
        // Reserving room first means push_back cannot throw once the thread is running. Destroying
        // a joinable std::thread would terminate the program.
        workers_.reserve(workers_.size() + 1);  // no throw once the thread runs
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([task = std::move(task), finished]() mutable {
            task();
            task = nullptr;  // what the task holds goes before the flag says so
            *finished = true;
        });
        workers_.push_back({std::move(thread), std::move(finished)});
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

HttpFacility::HttpFacility(HttpFacilityLimits limits, std::function<void(std::function<void()>)> spawn)
    : shared_(std::make_shared<Shared>()) {
    shared_->limits = limits;
    // A max_read_bytes of 0 is raised to 1, so each read of a non-empty buffer takes at least one
    // byte.
    if (limits.max_read_bytes == 0) shared_->limits.max_read_bytes = 1;
    if (spawn) {
        shared_->spawn = std::move(spawn);
    } else {
        threads_ = std::make_unique<OwnedThreads>();
        // The raw pointer stays valid while threads_ lives. The destructor resets threads_ only
        // after cancelling every request.
        shared_->spawn = [threads = threads_.get()](std::function<void()> task) { threads->spawn(std::move(task)); };
    }
}

HttpFacility::~HttpFacility() {
    // Ids are copied under the lock, and cancel is called outside it, because cancel takes that
    // lock itself and calls callbacks.
    std::vector<HttpRequestId> ids;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [id, live] : shared_->live) ids.push_back(id);
    }
    for (auto id : ids) cancel(id);
    // Joins the facility's own threads. A caller's spawner is not waited on; its tasks keep Shared
    // alive through their own shared_ptr.
    threads_.reset();
}

std::size_t HttpFacility::live_requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->live.size();
}

Result<HttpRequestId> HttpFacility::start(HttpRequest request) {
    auto prepared = prepare_http_request(std::move(request));
    if (!prepared) return std::move(prepared).take_error();
    auto req = std::make_shared<Request>();
    std::optional<HttpRequestId> evicted;
    {
        std::lock_guard lock(shared_->mutex);
        // The limit counts as at least 1. With a limit of 4 and 4 live requests, one is chosen for
        // eviction, the new one is added, and the chosen one is then cancelled outside the lock.
        if (shared_->live.size() >= std::max<std::size_t>(shared_->limits.max_live_requests, 1))
            evicted = shared_->eviction_candidate();
        req->id = shared_->next_id++;
        shared_->live[req->id] = {req, ++shared_->clock};
    }
    // Cancelling outside `mutex` is needed because cancel takes it again and runs the page's
    // callbacks.
    if (evicted) cancel(*evicted);

    // The task holds its own copy, so Shared and `req` outlive the facility if the transfer runs
    // on after it.
    auto shared = shared_;
    auto task = [shared, req, prepared = std::move(*prepared)]() mutable {
        // With max_buffered 1000 and 800 bytes buffered, a 300-byte chunk waits for a read. An
        // empty buffer accepts any chunk, so a 3000-byte chunk is still taken whole.
        const std::size_t max_buffered = std::max<std::size_t>(shared->limits.max_buffered_bytes, 1);
        auto on_head = [&](HttpHead head) {
            std::function<void(Result<HttpHead>)> waiter;
            {
                std::lock_guard lock(req->mutex);
                // A copy is kept so that a later head call can still be answered.
                req->head = head;
                waiter = std::move(req->waiting_head);
                req->waiting_head = nullptr;
            }
            // The waiting callback is called after the lock is released, so it may call back into
            // the facility.
            if (waiter) waiter(std::move(head));
        };
        auto on_chunk = [&](std::string_view bytes) {
            std::function<void(Result<HttpBodyRead>)> reader;
            HttpBodyRead read;
            {
                std::unique_lock lock(req->mutex);
                std::stop_token token = req->stop.get_token();
                req->space.wait(lock, token, [&] {
                    return req->buffer.empty() || req->buffer.size() + bytes.size() <= max_buffered;
                });
                // After a stop the wait returns at once. Returning false makes on_body_bytes
                // refuse the chunk, which ends the transfer as cancelled.
                if (token.stop_requested()) return false;
                req->buffer.append(bytes);
                // A read already waiting is answered straight from the new bytes.
                if (req->waiting_read) {
                    reader = std::move(req->waiting_read);
                    req->waiting_read = nullptr;
                    read = shared->take_bytes(*req);
                }
            }
            if (reader) reader(std::move(read));
            return true;
        };
        Status status = perform_http(prepared, on_head, on_chunk, req->stop.get_token());

        std::function<void(Result<HttpHead>)> head_waiter;
        std::string head_failure;
        std::function<void(Result<HttpBodyRead>)> reader;
        Result<HttpBodyRead> answer = HttpBodyRead{};
        {
            std::lock_guard lock(req->mutex);
            req->ended = true;
            if (!status) req->failure = status.error();
            // With no head, the failure is recorded for a later head call. A transfer that
            // succeeded without one gets its own message.
            if (!req->head) {
                head_failure = status ? std::string("Risposta HTTP senza intestazioni") : status.error();
                req->head_failure = head_failure;
                head_waiter = std::move(req->waiting_head);
                req->waiting_head = nullptr;
            }
            // Only an empty buffer can have a waiting reader, since on_chunk serves any waiting
            // reader as bytes arrive. That reader now gets the end or the failure.
            if (req->waiting_read && req->buffer.empty()) {
                reader = std::move(req->waiting_read);
                req->waiting_read = nullptr;
                if (req->failure) answer = fail(*req->failure);
                else answer = HttpBodyRead{{}, true};
            }
        }
        // A request whose failure before the head, or whose last read, is answered now is over.
        if (head_waiter || reader) shared->take(req->id);
        if (head_waiter) head_waiter(fail(std::move(head_failure)));
        if (reader) reader(std::move(answer));
    };
    // spawn may throw, for instance when no thread can be created. The task then never ran, so the
    // entry is removed and nothing was sent.
    try {
        shared_->spawn(std::move(task));
    } catch (const std::exception&) {
        // No thread for the transfer: nothing was sent.
        shared_->take(req->id);
        return fail("Client HTTP non disponibile");
    }
    return req->id;
}

void HttpFacility::head(HttpRequestId id, std::function<void(Result<HttpHead>)> done) {
    // touch also refreshes the request's place in the eviction order.
    auto req = shared_->touch(id);
    if (!req) {
        done(fail("Richiesta HTTP sconosciuta o già conclusa"));
        return;
    }
    Result<HttpHead> answer = HttpHead{};
    bool over = false;
    {
        std::lock_guard lock(req->mutex);
        if (req->cancelled) {
            answer = fail(std::string(kHttpCancelledError));
        } else if (req->waiting_head) {
            answer = fail("Intestazioni della risposta HTTP già attese");
        } else if (req->head) {
            // A head already received is copied, and the request stays live so that its body can
            // still be read.
            answer = *req->head;
        } else if (req->head_failure) {
            answer = fail(*req->head_failure);
            // A failure before the head ends the request, since no body can follow.
            over = true;
        } else {
            // The callback is kept and later called by on_head, by the transfer's end, or by
            // cancel.
            req->waiting_head = std::move(done);
            return;
        }
    }
    // take locks `mutex`, so it comes after the request's lock is released, keeping the lock
    // order.
    if (over) shared_->take(id);
    done(std::move(answer));
}

HttpRequestId HttpFacility::fetch(HttpRequest request, std::function<void(Result<HttpHead>)> done) {
    auto id = start(std::move(request));
    if (!id) {
        done(std::move(id).take_error());
        // 0 is never a real id, because ids start at 1.
        return 0;
    }
    head(*id, std::move(done));
    return *id;
}

void HttpFacility::read(HttpRequestId id, std::function<void(Result<HttpBodyRead>)> done) {
    auto req = shared_->touch(id);
    if (!req) {
        done(fail("Richiesta HTTP sconosciuta o già conclusa"));
        return;
    }
    Result<HttpBodyRead> answer = HttpBodyRead{};
    bool over = false;
    {
        std::lock_guard lock(req->mutex);
        if (req->cancelled) {
            answer = fail(std::string(kHttpCancelledError));
        } else if (req->waiting_read) {
            answer = fail("Lettura della risposta HTTP già in corso");
        } else if (!req->buffer.empty()) {
            answer = shared_->take_bytes(*req);
            // The request is removed once the read that returns done is given.
            over = answer->done;
        } else if (req->ended) {
            over = true;
            if (req->failure) answer = fail(*req->failure);
            else answer = HttpBodyRead{{}, true};
        } else {
            req->waiting_read = std::move(done);
            return;
        }
    }
    // Wakes a transfer waiting in on_chunk for buffer room, now that bytes have been taken out.
    req->space.notify_all();
    if (over) shared_->take(id);
    done(std::move(answer));
}

void HttpFacility::cancel(HttpRequestId id) {
    // The request leaves the table first, so any later call with this id gets "unknown".
    auto req = shared_->take(id);
    if (!req) return;
    std::function<void(Result<HttpHead>)> head_waiter;
    std::function<void(Result<HttpBodyRead>)> reader;
    {
        std::lock_guard lock(req->mutex);
        req->cancelled = true;
        head_waiter = std::move(req->waiting_head);
        req->waiting_head = nullptr;
        reader = std::move(req->waiting_read);
        req->waiting_read = nullptr;
    }
    // Wakes the transfer (its network wait and a wait for buffer room).
    req->stop.request_stop();
    // Pending callbacks are called with the cancelled error after the lock is released.
    if (head_waiter) head_waiter(fail(std::string(kHttpCancelledError)));
    if (reader) reader(fail(std::string(kHttpCancelledError)));
}

// ---------------------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
    // Standard base64 with "=" padding. "Ma" gives v = 0x4D6100, whose 6-bit groups are 19, 22 and
    // 4, so the output is "TWE=".
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every 3 input bytes, or part of them, make 4 output characters, so this reserves the exact
    // size.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
    // and "=".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Builds a request from a page's arguments: "url" must be a string; "method", "headers" and "body"
// are optional, and null counts as absent. Arguments that are not an object are reported as a
// missing url.
Result<HttpRequest> http_request_from_args(std::string_view command, const nlohmann::json& args) {
    auto missing = [&](std::string_view key) {
        return fail(argument_error(command, key, "missing required key " + std::string(key)));
    };
    auto wrong = [&](std::string_view key, std::string_view expected) {
        return fail(argument_error(command, key, "invalid type, expected " + std::string(expected)));
    };
    if (!args.is_object()) return missing("url");
    HttpRequest r;
    auto method = args.find("method");
    if (method != args.end() && !method->is_null()) {
        if (!method->is_string()) return wrong("method", "a string");
        r.method = method->get<std::string>();
    }
    auto url = args.find("url");
    if (url == args.end()) return missing("url");
    if (!url->is_string()) return wrong("url", "a string");
    r.url = url->get<std::string>();
    auto headers = args.find("headers");
    if (headers != args.end() && !headers->is_null()) {
        // Each header must be a two-element array of strings, the same shape http_head_to_json
        // writes.
        if (!headers->is_array()) return wrong("headers", "a sequence of [name, value] pairs");
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return wrong("headers", "a sequence of [name, value] pairs");
            r.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
        }
    }
    auto body = args.find("body");
    if (body != args.end() && !body->is_null()) {
        if (!body->is_string()) return wrong("body", "a string or null");
        r.body = body->get<std::string>();
    }
    return r;
}

Result<HttpRequestId> http_request_id_from_args(std::string_view command, const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("rid"))
        return fail(argument_error(command, "rid", "missing required key rid"));
    const auto& rid = args["rid"];
    // Any non-negative integer is accepted, whether stored as signed or unsigned. For example, 5
    // is accepted, while -1, 2.0 and "5" are refused.
    if (rid.is_number_unsigned()) return rid.get<HttpRequestId>();
    if (rid.is_number_integer() && rid.get<std::int64_t>() >= 0) return static_cast<HttpRequestId>(rid.get<std::int64_t>());
    return fail(argument_error(command, "rid", "invalid type, expected u64"));
}

nlohmann::json http_head_to_json(const HttpHead& head) {
    nlohmann::json headers = nlohmann::json::array();
    // Names, values and the status text go through utf8_lossy before being put into JSON. Headers
    // are written as [name, value] pairs.
    for (const auto& h : head.headers) headers.push_back({utf8_lossy(h.name), utf8_lossy(h.value)});
    return {{"status", head.status},
            {"statusText", utf8_lossy(head.status_text)},
            {"headers", std::move(headers)}};
}

nlohmann::json http_read_to_json(const HttpBodyRead& read) {
    // The chunk is base64-encoded, since the body bytes need not be text.
    return {{"done", read.done}, {"chunk", base64_encode(read.bytes)}};
}

}  // namespace tamsel

#include "util/loopback_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/loopback_server.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::Gate;
using testing::LoopbackServer;
using testing::ServerRequest;

void answer_text(Connection& c, std::string_view status, std::string_view body, std::string_view extra = "") {
    c.send("HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(body));
}

struct Outcome {
    Status status = ok_status();
    HttpHead head;
    std::string body;
    std::vector<std::string> chunks;
};

Outcome run(HttpRequest request, std::stop_token stop = {}) {
    Outcome o;
    auto prepared = prepare_http_request(std::move(request));
    if (!prepared) {
        o.status = std::move(prepared).take_error();
        return o;
    }
    o.status = perform_http(
        *prepared, [&](HttpHead h) { o.head = std::move(h); },
        [&](std::string_view bytes) {
            o.chunks.emplace_back(bytes);
            o.body += bytes;
            return true;
        },
        stop);
    return o;
}

HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

std::string header(const HttpHead& head, std::string_view name) {
    for (const auto& h : head.headers)
        if (h.name == name) return h.value;
    return {};
}

class LoopbackHttpTest : public ::testing::Test {
protected:
    // The server the requests may reach, and one on another loopback address
    // that no request may reach.
    // Declared before the servers, so it outlives their handler threads.
    std::function<void(const ServerRequest&, Connection&)> handler = [](const ServerRequest&, Connection& c) {
        answer_text(c, "200 OK", "hello");
    };
    LoopbackServer server{"127.0.0.1", [this](const ServerRequest& r, Connection& c) { handle(r, c); }};
    LoopbackServer forbidden{"127.0.0.2", [](const ServerRequest&, Connection& c) { answer_text(c, "200 OK", "no"); }};
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    void handle(const ServerRequest& r, Connection& c) { handler(r, c); }

    // For a handler that uses the test's locals: declared after them, it waits
    // for the server's handlers to end before those locals go.
    struct SettleOnExit {
        LoopbackServer& server;
        ~SettleOnExit() { server.wait_idle(); }
    };
    SettleOnExit settle_on_exit() { return SettleOnExit{server}; }
};

TEST_F(LoopbackHttpTest, ReachesTheLoopbackHostsOnAnyPortAndPath) {
    const std::string port = std::to_string(server.port());
    for (std::string url : std::vector<std::string>{base + "/health", base + "/v1/models", "http://localhost:" + port + "/health",
                            "http://LOCALHOST:" + port + "/x", "http://0x7f.0.0.1:" + port + "/x",
                            "http://127.1:" + port + "/x"}) {
        Outcome o = run(get(url));
        ASSERT_TRUE(o.status.ok()) << url << ": " << o.status.error();
        EXPECT_EQ(o.head.status, 200) << url;
        EXPECT_EQ(o.head.status_text, "OK");
        EXPECT_EQ(header(o.head, "Content-Type"), "text/plain");
        EXPECT_EQ(o.body, "hello") << url;
    }
}

TEST_F(LoopbackHttpTest, RefusesEverythingElseBeforeAnythingIsSent) {
    const std::string port = std::to_string(server.port());
    const std::string other = std::to_string(forbidden.port());
    for (std::string url : std::vector<std::string>{
             "https://127.0.0.1:" + port + "/",            // TLS
             "http://127.0.0.2:" + other + "/",            // another loopback address
             "http://user:secret@127.0.0.1:" + port + "/",  // credentials
             "http://user@127.0.0.1:" + port + "/",
             "http://[::1]:" + port + "/",
             "http://localhost.:" + port + "/",
             "http://127.0.0.1.nip.io:" + port + "/",
             "http://192.168.1.10:8080/",
             "http://example.com/",
             // forms that parsers read differently: the host is what the URL standard says
             "http://evil.example#@127.0.0.1:" + port + "/",
             "http://evil.example\\@127.0.0.1:" + port + "/",
             "http://evil.example?@127.0.0.1:" + port + "/",
             "http://127.0.0.1:" + port + "@evil.example/",
             "ftp://127.0.0.1:" + port + "/",
             "file:///etc/passwd",
             "ws://127.0.0.1:" + port + "/",
             "127.0.0.1:" + port + "/health",
             "/health",
             "",
         }) {
        Outcome o = run(get(url));
        ASSERT_FALSE(o.status.ok()) << url;
        EXPECT_EQ(o.status.error(), http_url_refused_error(url));
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(forbidden.connections(), 0);
}

TEST_F(LoopbackHttpTest, ABackslashBeforeAnAtSignStaysInThePathOfTheLoopbackHost) {
    // A backslash ends the authority of an http URL, so "@evil.example" is path, never a host.
    Outcome o = run(get(base + "\\@evil.example/"));
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].request_line, "GET /@evil.example/ HTTP/1.1");
}

TEST_F(LoopbackHttpTest, SendsExactlyTheParsedFormOfTheUrl) {
    Outcome o = run(get(base + "/a/./b/../c%20d/e f?q=1&r=\xC3\xA8#fragment"));
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].request_line, "GET /a/c%20d/e%20f?q=1&r=%C3%A8 HTTP/1.1");
}

TEST_F(LoopbackHttpTest, RefusesBadMethodsHeadersAndBodiesAndDropsForbiddenHeaders) {
    auto with = [&](std::string method, std::vector<HttpHeader> headers, std::optional<std::string> body) {
        HttpRequest r = get(base + "/x");
        r.method = std::move(method);
        r.headers = std::move(headers);
        r.body = std::move(body);
        return r;
    };
    EXPECT_FALSE(prepare_http_request(with("CONNECT", {}, {})).ok());
    EXPECT_FALSE(prepare_http_request(with("trace", {}, {})).ok());
    EXPECT_FALSE(prepare_http_request(with("GE T", {}, {})).ok());
    EXPECT_FALSE(prepare_http_request(with("GET", {}, "body")).ok());
    EXPECT_FALSE(prepare_http_request(with("POST", {{"X-A", "1\r\nX-Injected: 2"}}, "{}")).ok());
    EXPECT_FALSE(prepare_http_request(with("POST", {{"Bad Name", "1"}}, "{}")).ok());
    EXPECT_EQ(server.connections(), 0);

    Outcome o = run(with("post", {{"Content-Type", " application/json "},
                                  {"Accept", "text/event-stream"},
                                  {"Host", "evil.example"},
                                  {"Content-Length", "1"},
                                  {"Transfer-Encoding", "chunked"},
                                  {"Connection", "keep-alive"},
                                  {"Proxy-Authorization", "x"}},
                         std::string(5000, 'b')));
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    auto req = server.requests().at(0);
    EXPECT_EQ(req.request_line, "POST /x HTTP/1.1");
    EXPECT_NE(req.head.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(req.head.find("Accept: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(req.head.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
    EXPECT_NE(req.head.find("Content-Length: 5000\r\n"), std::string::npos);
    for (const char* gone : {"evil.example", "chunked", "keep-alive", "Proxy-Authorization", "Expect"})
        EXPECT_EQ(req.head.find(gone), std::string::npos) << gone;
    EXPECT_EQ(req.body, std::string(5000, 'b'));
}

TEST_F(LoopbackHttpTest, ARedirectIsNotFollowed) {
    const std::string target = "http://127.0.0.2:" + std::to_string(forbidden.port()) + "/stolen";
    handler = [&](const ServerRequest&, Connection& c) { answer_text(c, "302 Found", "", "Location: " + target + "\r\n"); };
    auto settle = settle_on_exit();
    Outcome o = run(get(base + "/redirect"));
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    EXPECT_EQ(o.head.status, 302);
    EXPECT_EQ(header(o.head, "Location"), target);
    EXPECT_EQ(forbidden.connections(), 0);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(LoopbackHttpTest, StreamsChunksInOrderAsTheyArrive) {
    // Each event is sent only after the client has received the one before:
    // the body is delivered while it streams, not at its end.
    Gate seen[3];
    handler = [&](const ServerRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (int i = 0; i < 3; ++i) {
            if (!c.chunk("data: {\"n\":" + std::to_string(i) + "}\n\n") || !seen[i].wait()) return;
        }
        c.chunk("data: [DONE]\n\n");
        c.end_chunks();
    };
    auto settle = settle_on_exit();
    auto prepared = prepare_http_request(get(base + "/v1/chat/completions"));
    ASSERT_TRUE(prepared.ok());
    std::string body;
    bool head_first = false;
    bool got_head = false;
    Status s = perform_http(
        *prepared, [&](HttpHead h) { got_head = h.status == 200; },
        [&](std::string_view bytes) {
            head_first = got_head;
            body += bytes;
            for (int i = 0; i < 3; ++i)
                if (body.find("{\"n\":" + std::to_string(i) + "}") != std::string::npos) seen[i].open();
            return true;
        });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(head_first);
    EXPECT_EQ(body, "data: {\"n\":0}\n\ndata: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n");
}

TEST_F(LoopbackHttpTest, CancellingMidStreamEndsTheTransfer) {
    Gate release;
    handler = [&](const ServerRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        c.chunk("data: first\n\n");
        release.wait(60s);  // a server that stalls mid-stream
    };
    auto settle = settle_on_exit();
    std::stop_source stop;
    Gate first;
    auto prepared = prepare_http_request(get(base + "/stream"));
    ASSERT_TRUE(prepared.ok());
    auto done = std::async(std::launch::async, [&] {
        return perform_http(
            *prepared, [](HttpHead) {},
            [&](std::string_view) {
                first.open();
                return true;
            },
            stop.get_token());
    });
    ASSERT_TRUE(first.wait());
    stop.request_stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);  // not the server's 60 s
    Status s = done.get();
    release.open();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), kHttpCancelledError);
}

TEST_F(LoopbackHttpTest, AServerThatClosesAfterEachStreamDoesNotBreakTheNextRequest) {
    // Like the model server: each streamed answer ends with the connection closed.
    handler = [&](const ServerRequest& r, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        c.send("data: " + r.request_line + "\n\ndata: [DONE]\n\n");
    };
    auto settle = settle_on_exit();
    for (int i = 0; i < 3; ++i) {
        Outcome o = run(get(base + "/v1/chat/completions?i=" + std::to_string(i)));
        ASSERT_TRUE(o.status.ok()) << i << ": " << o.status.error();
        EXPECT_NE(o.body.find("?i=" + std::to_string(i)), std::string::npos);
    }
    EXPECT_EQ(server.connections(), 3);
}

TEST_F(LoopbackHttpTest, FailuresBeforeTheHeadNameTheRequest) {
    // Nothing listens on this port once the probe socket is gone.
    std::uint16_t closed_port;
    {
        LoopbackServer probe("127.0.0.1", [](const ServerRequest&, Connection&) {});
        closed_port = probe.port();
    }
    Outcome o = run(get("http://127.0.0.1:" + std::to_string(closed_port) + "/health"));
    ASSERT_FALSE(o.status.ok());
    EXPECT_NE(o.status.error().find("/health"), std::string::npos);

    handler = [](const ServerRequest&, Connection&) {};  // closes without answering
    Outcome empty = run(get(base + "/health"));
    EXPECT_FALSE(empty.status.ok());
}

// ---------------------------------------------------------------------------

// Answers of the facility's callbacks, waited for with a bound.
template <class T>
class Answer {
public:
    std::function<void(Result<T>)> callback() {
        return [this](Result<T> r) {
            // Notified under the lock: the waiter may destroy this object as soon as it sees the answer.
            std::lock_guard lock(m_);
            results_.push_back(std::move(r));
            cv_.notify_all();
        };
    }
    Result<T> wait() {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, 10s, [&] { return !results_.empty(); })) return fail("no answer");
        return results_.front();
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return results_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Result<T>> results_;
};

std::string read_all(HttpFacility& http, HttpRequestId id, std::size_t* reads = nullptr) {
    std::string body;
    for (int i = 0; i < 100000; ++i) {
        Answer<HttpBodyRead> a;
        http.read(id, a.callback());
        auto r = a.wait();
        if (!r) return "error: " + r.error();
        body += r->bytes;
        if (reads) ++*reads;
        if (r->done) return body;
    }
    return "too many reads";
}

TEST_F(LoopbackHttpTest, TheFacilityAnswersTheHeadThenTheBodyInBoundedReads) {
    const std::string payload = [] {
        std::string s;
        for (int i = 0; s.size() < 3 * 1024 * 1024; ++i) s += "line " + std::to_string(i) + "\n";
        return s;
    }();
    handler = [&](const ServerRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (std::size_t i = 0; i < payload.size(); i += 10000) c.chunk(std::string_view(payload).substr(i, 10000));
        c.end_chunks();
    };
    auto settle = settle_on_exit();
    HttpFacility http({.max_buffered_bytes = 64 * 1024, .max_read_bytes = 16 * 1024, .max_live_requests = 4});
    Answer<HttpHead> head;
    HttpRequestId id = http.fetch(get(base + "/big"), head.callback());
    ASSERT_NE(id, 0u);
    auto h = head.wait();
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->status, 200);
    std::size_t reads = 0;
    EXPECT_EQ(read_all(http, id, &reads), payload);
    EXPECT_GE(reads, payload.size() / (16 * 1024));
    EXPECT_EQ(http.live_requests(), 0u);  // the last read freed the id

    Answer<HttpBodyRead> after;
    http.read(id, after.callback());
    EXPECT_FALSE(after.wait().ok());

    auto json = http_head_to_json(*h);
    EXPECT_EQ(json.dump(), R"({"headers":[["Transfer-Encoding","chunked"]],"status":200,"statusText":"OK"})");
    EXPECT_EQ(json["status"], 200);
    EXPECT_EQ(json["statusText"], "OK");
    EXPECT_EQ(http_read_to_json({"hi!", true}).dump(), R"({"chunk":"aGkh","done":true})");
}

TEST_F(LoopbackHttpTest, TheFacilityRefusesBeforeSendingAndCancelsBeforeTheHead) {
    HttpFacility http;
    auto refused = http.start(get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), http_url_refused_error("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
    Answer<HttpHead> refused_fetch;
    EXPECT_EQ(http.fetch(get("http://evil.example/"), refused_fetch.callback()), 0u);
    EXPECT_FALSE(refused_fetch.wait().ok());
    EXPECT_EQ(server.connections(), 0);

    // A server that accepts and then says nothing: the request has its id at
    // once and can be cancelled while its head is awaited, or before anyone
    // asked for the head.
    Gate release;
    std::atomic<int> arrived = 0;
    handler = [&](const ServerRequest&, Connection& c) {
        ++arrived;
        release.wait(60s);
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    };
    auto settle = settle_on_exit();
    auto awaited = http.start(get(base + "/slow"));
    auto unasked = http.start(get(base + "/slow"));
    ASSERT_TRUE(awaited.ok() && unasked.ok());
    Answer<HttpHead> pending, second;
    http.head(*awaited, pending.callback());
    http.head(*awaited, second.callback());  // one head query at a time
    ASSERT_FALSE(second.wait().ok());
    EXPECT_EQ(second.wait().error(), "Intestazioni della risposta HTTP già attese");
    for (int i = 0; i < 1000 && arrived < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(arrived, 2);

    http.cancel(*awaited);
    auto cancelled = pending.wait();  // answered by the cancel, not after the server's 60 s
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), kHttpCancelledError);
    EXPECT_EQ(pending.count(), 1u);
    http.cancel(*unasked);
    EXPECT_EQ(http.live_requests(), 0u);
    for (auto id : {*awaited, *unasked}) {
        Answer<HttpHead> after;
        http.head(id, after.callback());
        ASSERT_FALSE(after.wait().ok());
        EXPECT_EQ(after.wait().error(), "Richiesta HTTP sconosciuta o già conclusa");
    }
    release.open();
}

TEST_F(LoopbackHttpTest, TheHeadIsAnsweredAgainWhenAskedAgain) {
    HttpFacility http;
    auto id = http.start(get(base + "/health"));
    ASSERT_TRUE(id.ok());
    for (int i = 0; i < 2; ++i) {
        Answer<HttpHead> head;
        http.head(*id, head.callback());
        auto h = head.wait();
        ASSERT_TRUE(h.ok()) << h.error();
        EXPECT_EQ(h->status, 200);
    }
    EXPECT_EQ(read_all(http, *id), "hello");

    // A failure before the head is kept until it is asked for, then the request is over.
    std::uint16_t closed_port;
    {
        LoopbackServer probe("127.0.0.1", [](const ServerRequest&, Connection&) {});
        closed_port = probe.port();
    }
    auto failing = http.start(get("http://127.0.0.1:" + std::to_string(closed_port) + "/health"));
    ASSERT_TRUE(failing.ok());
    Answer<HttpHead> failure;
    http.head(*failing, failure.callback());
    ASSERT_FALSE(failure.wait().ok());
    EXPECT_NE(failure.wait().error().find("/health"), std::string::npos);
    EXPECT_EQ(http.live_requests(), 0u);
}

TEST_F(LoopbackHttpTest, CancellingAStreamAnswersTheWaitingRead) {
    Gate release;
    handler = [&](const ServerRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        c.chunk("data: 1\n\n");
        release.wait(60s);
    };
    auto settle = settle_on_exit();
    HttpFacility http;
    Answer<HttpHead> head;
    HttpRequestId id = http.fetch(get(base + "/stream"), head.callback());
    ASSERT_TRUE(head.wait().ok());
    Answer<HttpBodyRead> first;
    http.read(id, first.callback());
    ASSERT_TRUE(first.wait().ok());
    EXPECT_EQ(first.wait()->bytes, "data: 1\n\n");

    Answer<HttpBodyRead> waiting, second_reader;
    http.read(id, waiting.callback());
    http.read(id, second_reader.callback());  // one read at a time
    EXPECT_FALSE(second_reader.wait().ok());
    http.cancel(id);
    auto r = waiting.wait();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kHttpCancelledError);
    EXPECT_EQ(waiting.count(), 1u);
    release.open();
}

TEST_F(LoopbackHttpTest, UnreadResponsesCannotPileUp) {
    Gate release;
    handler = [&](const ServerRequest& r, Connection& c) {
        if (r.request_line.starts_with("GET /stall ")) {
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            c.chunk("data: 1\n\n");
            release.wait(60s);  // a model still thinking about its next token
            return;
        }
        answer_text(c, "503 Service Unavailable", "loading");
    };
    auto settle = settle_on_exit();
    HttpFacility http({.max_live_requests = 2});
    std::vector<HttpRequestId> ids;
    for (int i = 0; i < 5; ++i) {
        Answer<HttpHead> head;
        ids.push_back(http.fetch(get(base + "/health"), head.callback()));
        ASSERT_EQ(head.wait()->status, 503);  // the body is never read
    }
    EXPECT_EQ(http.live_requests(), 2u);
    EXPECT_EQ(read_all(http, ids[4]), "loading");
    EXPECT_EQ(read_all(http, ids[0]).rfind("error: ", 0), 0u);  // the oldest was dropped

    // A stream whose read waits is not given up for answers nobody reads,
    // though it was used before them.
    Answer<HttpHead> stream_head;
    HttpRequestId stream = http.fetch(get(base + "/stall"), stream_head.callback());
    ASSERT_TRUE(stream_head.wait().ok());
    EXPECT_EQ(read_all(http, ids[3]), "loading");  // room for one more
    Answer<HttpBodyRead> first, waiting;
    http.read(stream, first.callback());
    ASSERT_TRUE(first.wait().ok());
    http.read(stream, waiting.callback());
    for (int i = 0; i < 3; ++i) {
        Answer<HttpHead> head;
        http.fetch(get(base + "/health"), head.callback());
        ASSERT_EQ(head.wait()->status, 503);
    }
    EXPECT_EQ(http.live_requests(), 2u);
    EXPECT_EQ(waiting.count(), 0u);
    http.cancel(stream);
    EXPECT_EQ(waiting.wait().error(), kHttpCancelledError);
    release.open();
}

TEST(LoopbackHttpArgsTest, ReadsThePageArguments) {
    nlohmann::json args = {{"method", "POST"}, {"url", "http://127.0.0.1:8080/v1/chat/completions"}, {"body", "{}"}};
    args["headers"] = nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})});
    auto r = http_request_from_args("plugin:http|fetch", args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->method, "POST");
    ASSERT_EQ(r->headers.size(), 1u);
    EXPECT_EQ(r->headers[0].value, "application/json");
    EXPECT_EQ(r->body, "{}");
    EXPECT_FALSE(http_request_from_args("plugin:http|fetch", {{"method", "GET"}}).ok());
    EXPECT_FALSE(http_request_from_args("plugin:http|fetch", {{"url", 5}}).ok());
    EXPECT_FALSE(http_request_from_args("plugin:http|fetch", {{"url", "x"}, {"headers", nlohmann::json::array({nlohmann::json::array({"a"})})}}).ok());
    auto no_body = http_request_from_args("plugin:http|fetch", {{"url", "x"}, {"body", nullptr}});
    ASSERT_TRUE(no_body.ok());
    EXPECT_FALSE(no_body->body.has_value());
    EXPECT_EQ(*http_request_id_from_args("plugin:http|read", {{"rid", 7}}), 7u);
    EXPECT_FALSE(http_request_id_from_args("plugin:http|read", {{"rid", -1}}).ok());
    EXPECT_FALSE(http_request_id_from_args("plugin:http|read", {{"rid", "7"}}).ok());
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode(std::string("\xff\x00\x10", 3)), "/wAQ");
}

}  // namespace
}  // namespace tamsel

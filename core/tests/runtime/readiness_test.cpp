// The readiness wait against an HTTP server on the managed port that plays
// the model server's part (the real one is in llama_server_test.cpp).
#include "model_runtime/runtime_readiness.h"

#include <gtest/gtest.h>

#include <atomic>

#include "model_runtime/managed_runtime.h"
#include "model_runtime/runtime_stop.h"
#include "support/fake_child.h"
#include "support/loopback_server.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

using testing::Connection;
using testing::FakeChild;
using testing::LoopbackServer;
using testing::ServerRequest;

// The alias the held process is expected to report; the servers below answer it, sometimes padded
// or buried, through /v1/models.
constexpr const char* kAlias = "tamsel-knowledge-6f1c2b0e-8d4a-4f3e-9b2a-0c1d2e3f4a5b";

// Writes one complete HTTP/1.1 response with an exact Content-Length and "Connection: close", so
// each request has its own connection and the body's end is unambiguous.
void respond(Connection& c, int status, std::string_view reason, const std::string& body) {
    c.send("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
}

// Passes the id through nlohmann::json so any whitespace or quotes in it are escaped, e.g. " \t" +
// alias + "\n" is sent as "\" \\t…\\n\"" and arrives intact.
std::string models_body(const std::string& first_id) {
    return R"({"object":"list","data":[{"id":)" + nlohmann::json(first_id).dump() + R"(,"owned_by":"llamacpp"}]})";
}

// Matches only a GET of exactly /health (the trailing space rules out longer paths); the handlers
// treat every other request as the models request.
bool is_health(const ServerRequest& r) { return r.request_line.rfind("GET /health ", 0) == 0; }

// Each test gets a fresh TestApp; use_runtime must run before hold or wait, since both go through
// runtime.
class RuntimeReadiness : public ::testing::Test {
protected:
    testing::TestApp app;
    std::shared_ptr<ManagedRuntime> runtime;

    // Short pauses; a deadline of `limit`.
    void use_runtime(std::chrono::milliseconds limit = std::chrono::milliseconds(200)) {
        // A 20 ms poll interval against the default 200 ms limit allows about ten attempts, so
        // failing cases time out quickly.
        RuntimeTimings t;
        t.ready_poll_interval = std::chrono::milliseconds(20);
        t.ready_limit = limit;
        runtime = std::make_shared<ManagedRuntime>(t);
        app.shared.manage(runtime);
    }
    // Installs a fake child and the alias it should report inside runtime->with, as one change; a
    // nullopt alias stands for a process whose identity is unknown.
    void hold(std::uint32_t pid, std::optional<std::string> alias = kAlias) {
        runtime->with([&](ProcessState& s) {
            s.child = std::make_shared<FakeChild>(pid);
            s.expected_alias = alias;
        });
    }
    Result<model_runtime::RuntimeReadiness> wait() { return model_runtime::wait_managed_runtime_ready(app); }
};

// None of these three cases needs a server: with no child the recorded last_error, if any, is
// answered instead of the generic text, and a child without an alias is refused too.
TEST_F(RuntimeReadiness, RefusesAtOnceWithoutAHeldServer) {
    use_runtime();
    auto none = wait();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Il processo llama-server non è in esecuzione");

    runtime->with([](ProcessState& s) { s.last_error = "llama-server terminato: code=Some(1), signal=None"; });
    auto ended = wait();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "llama-server terminato: code=Some(1), signal=None");

    hold(7, std::nullopt);
    auto no_alias = wait();
    ASSERT_FALSE(no_alias);
    EXPECT_EQ(no_alias.error(), "Identificativo del processo non disponibile");
}

// The limit is 20 s so the two 503 answers are retried rather than timing out. Traced: health
// answers 503, 503, 200, then one /v1/models request, 4 requests in all, and the alias is accepted
// once " \t" and "\n" are trimmed.
TEST_F(RuntimeReadiness, WaitsWhileLoadingThenAcceptsItsOwnAliasTrimmed) {
    use_runtime(std::chrono::seconds(20));
    hold(8);
    // Atomic because the handler runs on the server's thread while the test reads the count.
    std::atomic<int> health_calls = 0;
    LoopbackServer server("127.0.0.1", [&](const ServerRequest& r, Connection& c) {
        if (is_health(r)) {
            if (++health_calls <= 2) respond(c, 503, "Service Unavailable", R"({"error":{"message":"Loading model"}})");
            else respond(c, 200, "OK", R"({"status":"ok"})");
        } else {
            respond(c, 200, "OK", models_body(std::string(" \t") + kAlias + "\n"));
        }
    }, kManagedPort);
    auto ready = wait();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->to_json(),
              std::string(R"({"status":"ready","endpoint":"http://127.0.0.1:18080","modelId":")") + kAlias + "\"}");
    EXPECT_EQ(health_calls, 3);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests.back().request_line, "GET /v1/models HTTP/1.1");
    server.wait_idle();
}

// The alias is only the second entry, yet the wait refuses after one health and one models request
// despite the 20 s limit, so only the first id counts and a mismatch is final rather than retried.
TEST_F(RuntimeReadiness, AnotherServerOnThePortIsRefusedAtOnce) {
    use_runtime(std::chrono::seconds(20));
    hold(9);
    LoopbackServer server("127.0.0.1", [&](const ServerRequest& r, Connection& c) {
        if (is_health(r)) respond(c, 200, "OK", "{}");
        else respond(c, 200, "OK", R"({"data":[{"id":"someone-else"},{"id":")" + std::string(kAlias) + R"("}]})");
    }, kManagedPort);
    auto refused = wait();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Il server HTTP non corrisponde al runtime gestito");
    EXPECT_EQ(server.requests().size(), 2u);
    server.wait_idle();
}

// Each case gets its own server on the managed port for one iteration; under the 200 ms limit the
// wait keeps retrying, and its error is the timeout prefix plus the last attempt's reason.
TEST_F(RuntimeReadiness, RetriesUntilTheDeadlineAndQuotesTheLastAttempt) {
    struct Case {
        int health;
        int models;
        std::string body;
        std::string error;
    };
    // Appended after {"data":[ to give an unterminated body nested 100 arrays deep, which must be
    // refused like any other unusable body.
    std::string nested(100, '[');
    const Case cases[] = {
        {503, 200, "", "Modello in caricamento: HTTP 503 Service Unavailable"},
        {599, 200, "", "Modello in caricamento: HTTP 599"},
        {200, 404, "", "API modelli: HTTP 404 Not Found"},
        {204, 200, "not json", "Nessun modello valido in /v1/models"},
        {200, 200, R"({"data":[]})", "Nessun modello valido in /v1/models"},
        {200, 200, R"({"data":{"id":"x"}})", "Nessun modello valido in /v1/models"},
        {200, 200, R"({"data":[{"id":5}]})", "Nessun modello valido in /v1/models"},
        {200, 200, R"({"data":[{"id":" \n "}]})", "Nessun modello valido in /v1/models"},
        {200, 200, R"([{"id":"x"}])", "Nessun modello valido in /v1/models"},
        {200, 200, R"({"data":[)" + nested, "Nessun modello valido in /v1/models"},
        // the right alias, but past the 1 MiB that is read
        {200, 200, models_body(kAlias).insert(1, R"("pad":")" + std::string(1 << 20, 'p') + R"(",)"),
         "Nessun modello valido in /v1/models"},
    };
    // Only a held child with an alias lets the wait reach the server at all; the default 200 ms
    // limit keeps the eleven cases short.
    use_runtime();
    hold(10);
    for (const Case& c : cases) {
        LoopbackServer server("127.0.0.1", [&](const ServerRequest& r, Connection& conn) {
            // The reason phrase sent is ignored: 503 is quoted with its standard phrase though "X"
            // was sent, and 599, which has none, is quoted as the bare number though "Whatever"
            // was sent. A 204 health answer passes, since that case fails on the models body.
            if (is_health(r)) respond(conn, c.health, c.health == 599 ? "Whatever" : "X", "");
            else respond(conn, c.models, "X", c.body);
        }, kManagedPort);
        auto failed = wait();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Timeout caricamento modello: " + c.error) << c.body.substr(0, 60);
        EXPECT_FALSE(server.requests().empty());
        server.wait_idle();
    }

    // After the last server is gone nothing listens on the port; only the prefix is compared
    // because the connection error text after it varies.
    auto unreachable = wait();  // nobody listens
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().rfind("Timeout caricamento modello: Server non ancora raggiungibile: ", 0), 0u)
        << unreachable.error();
}

// The 503 answers keep the wait polling under a 20 s limit, so only the stop can end it early.
TEST_F(RuntimeReadiness, AStopDuringTheWaitEndsIt) {
    use_runtime(std::chrono::seconds(20));
    hold(11);
    testing::Gate asked;
    LoopbackServer server("127.0.0.1", [&](const ServerRequest&, Connection& c) {
        asked.open();
        respond(c, 503, "Service Unavailable", "");
    }, kManagedPort);
    // Stops only once the server has seen a request, so the stop lands while the wait is in
    // progress rather than before it.
    std::thread stopper([&] {
        if (asked.wait()) {
            EXPECT_TRUE(model_runtime::stop_owned_runtime(app));
        }
    });
    auto stopped = wait();
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Il processo gestito è terminato o cambiato");
    server.wait_idle();
}

// Between the health answer and the models answer the handler swaps the held child for pid 13;
// even though the alias still matches, the wait must notice the change and refuse.
TEST_F(RuntimeReadiness, AProcessReplacedDuringTheAttemptIsNotTakenForReady) {
    use_runtime(std::chrono::seconds(20));
    hold(12);
    LoopbackServer server("127.0.0.1", [&](const ServerRequest& r, Connection& c) {
        if (is_health(r)) return respond(c, 200, "OK", "");
        hold(13);  // a new server under the same alias took the old one's place
        respond(c, 200, "OK", models_body(kAlias));
    }, kManagedPort);
    auto changed = wait();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "Runtime cambiato durante la verifica");
    server.wait_idle();
}

// Codes with a standard phrase get "code phrase"; 299 and 0 have none and come back as the bare
// number.
TEST(RuntimeReadinessText, StatusTextsAreNumberAndStandardPhrase) {
    EXPECT_EQ(model_runtime::http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(model_runtime::http_status_text(404), "404 Not Found");
    EXPECT_EQ(model_runtime::http_status_text(418), "418 I'm a teapot");
    EXPECT_EQ(model_runtime::http_status_text(299), "299");
    EXPECT_EQ(model_runtime::http_status_text(0), "0");
}

}  // namespace
}  // namespace tamsel

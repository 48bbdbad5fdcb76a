#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.h"
#include "model_manager/download_settings.h"
#include "model_manager/download_slot.h"
#include "model_manager/model_download.h"
#include "model_manager/part_writer.h"
#include "support/loopback_server.h"
#include "support/temp_tree.h"
#include "support/test_app.h"
#include "support/test_models.h"
#include "support/test_tls.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::testing::Connection;
using tamsel::testing::Gate;
using tamsel::testing::LoopbackServer;
using tamsel::testing::ServerRequest;
using tamsel::testing::TempTree;
using tamsel::testing::TestApp;
using tamsel::testing::TestCatalogue;
using tamsel::testing::TestTls;
using tamsel::testing::test_model;

// One parsed progress event, stamped with the local receive time so that tests can measure the
// spacing between events.
struct Event {
    Clock::time_point at;
    std::string phase;
    std::uint64_t downloaded;
    // Empty when the payload carried a JSON null for totalBytes, which the error and cancel checks
    // expect on the last event.
    std::optional<std::uint64_t> total;
    std::string model_id;
};

// Records the progress events, from whatever thread sends them.
class RecordingEvents : public EventEmitter {
public:
    // Parses into an ordered_json so that the key order of the payload is kept and can be compared
    // exactly against modelId, phase, downloadedBytes, totalBytes.
    void emit_all(const std::string& event, const std::string& payload) override {
        auto j = nlohmann::ordered_json::parse(payload);
        std::vector<std::string> keys;
        for (auto& [k, v] : j.items()) keys.push_back(k);
        EXPECT_EQ(event, "model-download-progress");
        EXPECT_EQ(keys, (std::vector<std::string>{"modelId", "phase", "downloadedBytes", "totalBytes"}));
        Event e{Clock::now(), j["phase"], j["downloadedBytes"], std::nullopt, j["modelId"]};
        // Only a non-null totalBytes is converted, so an unknown total stays nullopt instead of
        // throwing on a null-to-integer conversion.
        if (!j["totalBytes"].is_null()) e.total = j["totalBytes"].get<std::uint64_t>();
        {
            std::lock_guard lock(m_);
            events_.push_back(e);
        }
        // Notifies after the lock is released so that a waiter in wait_for wakes to a vector that
        // already holds the new event.
        cv_.notify_all();
    }
    // Returns a copy taken under the lock, so callers can iterate while the installer thread keeps
    // emitting.
    std::vector<Event> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    // Waits (bounded) for an event that satisfies `pred`.
    bool wait_for(const std::function<bool(const Event&)>& pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_);
        // The predicate scans every stored event, not only new ones, so an event that arrived
        // before the call still satisfies the wait; it returns false only when the limit passes
        // with no match.
        return cv_.wait_for(lock, limit, [&] {
            for (const Event& e : events_)
                if (pred(e)) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard lock(m_);
        events_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Routes the app's event emitter to the recorder so that every progress event from the installer
// lands in `recorded`.
class DownloadApp : public TestApp {
public:
    RecordingEvents recorded;
    EventEmitter& events() override { return recorded; }
};

// Builds a status line and headers. With no length the body is announced as chunked, so the
// handler must then use chunk and end_chunks. Connection: close makes each request use its own
// connection.
std::string head(std::string_view status, std::optional<std::size_t> length, std::string_view extra = "") {
    std::string h = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
    else h += "Transfer-Encoding: chunked\r\n";
    return h + std::string(extra) + "Connection: close\r\n\r\n";
}

// Joins the phases with commas, for example "verifying,installed", without collapsing repeats.
std::string phases(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) {
        if (!out.empty()) out += ",";
        out += e.phase;
    }
    return out;
}

// Reads the whole file as bytes; a missing file yields an empty string, which the cases use to
// mean that no model was installed.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ModelDownloadTest : public ::testing::Test {
protected:
    using Respond = std::function<void(const ServerRequest&, Connection&)>;

    ModelDownloadTest() {
        // Points the app's data directory into the temporary tree, so models land under
        // data/models beside the part files the tests inspect.
        app_.app_dirs.local_data = tree_.path("data");
        settings_.emplace(model_manager::DownloadSettings{
            .connect_timeout = 10s,
            .stall_limit = 60s,
            .progress_interval = 250ms,
            .ca_file = tls_.cert_file().string(),
            .available_space = [this](const std::filesystem::path&) -> Result<std::uint64_t> {
                std::lock_guard lock(m_);
                return space_;
            },
        });
    }
    ~ModelDownloadTest() override {
        // Opening the gate before waiting for idle lets handlers still blocked in release_.wait
        // return, so the server can shut down without waiting out their 20 s limit.
        release_.open();
        server_.wait_idle();
    }

    void respond_with(Respond r) {
        std::lock_guard lock(m_);
        respond_ = std::move(r);
    }
    void set_space(Result<std::uint64_t> space) {
        std::lock_guard lock(m_);
        space_ = std::move(space);
    }
    const tamsel::testing::TestModel& model() const { return catalogue_.model(0); }
    std::filesystem::path final_path() const { return tree_.path("data/models/" + model().file_name); }
    std::filesystem::path part_path() const { return tree_.path("data/models/" + model().file_name + ".part"); }
    // Depends on server_ already listening, which is why server_ is declared before catalogue_,
    // whose model URLs are built from this.
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server_.port()) + path; }

    Status install(std::string_view id = "tiny") { return model_manager::install_managed_model(app_, id); }

    // Member order matters: tls_ writes into tree_, server_ uses tls_, m_ and respond_, and
    // catalogue_ needs the server's port.
    TempTree tree_;
    TestTls tls_{tree_.path("cert.pem")};
    std::mutex m_;
    Respond respond_;
    // About one TiB, so free space never limits a test unless set_space lowers it.
    Result<std::uint64_t> space_{std::uint64_t{1} << 40};
    Gate release_;  // lets handlers that hold the connection open go
    LoopbackServer server_{"127.0.0.1",
                           [this](const ServerRequest& r, Connection& c) {
                               // Copies the handler under the lock and calls it outside the lock,
                               // so a handler blocked on release_ does not stop respond_with or
                               // set_space from another thread.
                               Respond respond;
                               {
                                   std::lock_guard lock(m_);
                                   respond = respond_;
                               }
                               // With no handler set, the request gets no reply, as in the
                               // "already present and valid" case where no request is expected.
                               if (respond) respond(r, c);
                           },
                           0, tls_.server_streams()};
    // The cases below treat 400'000 as the size limit of "tiny": a declared 400'001 bytes or a
    // chunked body of the content plus 100'001 bytes is refused.
    TestCatalogue catalogue_{{test_model("tiny", 300'000, 7, url("/tiny.gguf"), 400'000),
                              test_model("other", 1000, 8, url("/other.gguf"))}};
    std::optional<model_manager::testing::DownloadSettingsOverride> settings_;
    DownloadApp app_;
};

TEST_F(ModelDownloadTest, OutcomesOfOneInstall) {
    const std::string good = model().content;
    const std::size_t n = good.size();
    const std::string corrupt = good.substr(0, n / 2);
    // One install scenario: the files set up beforehand, the server reply, and what must follow.
    struct Case {
        const char* what;
        std::function<void()> arrange;  // the files before the install
        Respond respond;
        std::string error;   // empty: installed
        std::string events;  // phases, repeated "downloading" counted once
        std::string final_content;
        int requests;
        // When set, a second settings override replaces only the stall limit for that case.
        std::optional<std::chrono::milliseconds> stall_limit = {};  // in place of the usual 60 s
    };
    const Case cases[] = {
        {"success", [] {}, [&](auto&, Connection& c) { c.send(head("200 OK", n) + good); }, "",
         "downloading,verifying,installed", good, 1},
        {"already present and valid", [&] { tree_.file("data/models/tiny.gguf", good); }, nullptr, "",
         "verifying,installed", good, 0},
        {"present but corrupt", [&] { tree_.file("data/models/tiny.gguf", corrupt); },
         [&](auto&, Connection& c) { c.send(head("200 OK", n) + good); }, "",
         "verifying,downloading,verifying,installed", good, 1},
        {"a directory at the final name", [&] { tree_.file("data/models/tiny.gguf/inner", "x"); },
         [&](auto&, Connection& c) { c.send(head("200 OK", n) + good); }, "", "downloading,verifying,installed", good,
         1},
        {"wrong digest keeps the old file", [&] { tree_.file("data/models/tiny.gguf", corrupt); },
         [&](auto&, Connection& c) { c.send(head("200 OK", n) + std::string(n, 'z')); },
         "Checksum SHA-256 non valido: " + sha256_hex(std::string(n, 'z')),
         "verifying,downloading,verifying,error", corrupt, 1},
        {"declared size over the limit", [] {},
         [&](auto&, Connection& c) { c.send(head("200 OK", 400'001) + good); }, "Dimensione del download inattesa",
         "error", "", 1},
        {"undeclared body over the limit", [] {},
         [&](auto&, Connection& c) {
             c.send(head("200 OK", std::nullopt));
             c.chunk(good);
             c.chunk(std::string(100'001, 'x'));
             c.end_chunks();
         },
         "Download oltre la dimensione massima consentita", "downloading,error", "", 1},
        {"body longer than declared: the declared bytes count", [] {},
         [&](auto&, Connection& c) { c.send(head("200 OK", n) + good + "trailing bytes"); }, "",
         "downloading,verifying,installed", good, 1},
        {"no declared size", [] {},
         [&](auto&, Connection& c) {
             c.send(head("200 OK", std::nullopt));
             c.chunk(good.substr(0, 1000));
             c.chunk(good.substr(1000));
             c.end_chunks();
         },
         "", "downloading,verifying,installed", good, 1},
        {"truncated body", [] {}, [&](auto&, Connection& c) { c.send(head("200 OK", n) + good.substr(0, n / 3)); },
         "transfer closed with " + std::to_string(n - n / 3) + " bytes remaining to read", "downloading,error", "", 1},
        {"404", [] {}, [&](auto&, Connection& c) { c.send(head("404 Not Found", 9) + "not found"); },
         "The requested URL returned error: 404", "error", "", 1},
        {"500", [] {}, [&](auto&, Connection& c) { c.send(head("500 Internal Server Error", 0)); },
         "The requested URL returned error: 500", "error", "", 1},
        {"206", [] {}, [&](auto&, Connection& c) { c.send(head("206 Partial Content", n) + good); },
         "Risposta download inattesa", "error", "", 1},
        {"redirect to http refused", [] {},
         [&](auto&, Connection& c) {
             // Redirects to plain http are rejected by libcurl, so only one request is served.
             c.send(head("302 Found", 0, "Location: http://127.0.0.1:" + std::to_string(server_.port()) + "/x\r\n"));
         },
         "Protocol \"http\" not supported or disabled in libcurl", "error", "", 1},
        {"redirect to https followed", [] {},
         [&](const ServerRequest& r, Connection& c) {
             // The first request gets a relative redirect and the second is answered in full, so
             // two requests are counted.
             if (r.request_line.starts_with("GET /tiny.gguf "))
                 c.send(head("301 Moved Permanently", 0, "Location: /moved.gguf\r\n"));
             else
                 c.send(head("200 OK", n) + good);
         },
         "", "downloading,verifying,installed", good, 2},
        {"stalled server", [] {},
         [&](auto&, Connection& c) {
             // Sends part of the body and then holds the connection silent; with the 1 s stall
             // limit the installer gives up well before the gate's 20 s.
             c.send(head("200 OK", n) + good.substr(0, 1000));
             release_.wait(20s);
         },
         "Download interrotto: nessun dato ricevuto dal server per 1 s", "downloading,error", "", 1, 1s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wipes the data directory before each case so that files and part files of the previous
        // case cannot affect it.
        std::filesystem::remove_all(tree_.path("data"));
        app_.recorded.clear();
        c.arrange();
        respond_with(c.respond);
        // Counts are taken relative to this point because the server's request list grows across
        // cases.
        const std::size_t before = server_.requests().size();
        std::optional<model_manager::testing::DownloadSettingsOverride> short_stall;
        if (c.stall_limit) {
            // Starts from the settings in force, those of the fixture override, so that only the
            // stall limit differs; short_stall goes out of scope at the end of the iteration.
            model_manager::DownloadSettings settings = model_manager::download_settings();
            settings.stall_limit = *c.stall_limit;
            short_stall.emplace(std::move(settings));
        }

        Status result = install();
        if (c.error.empty()) ASSERT_TRUE(result) << result.error();
        else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        std::string seen;
        for (const Event& e : app_.recorded.events())
            if (!(e.phase == "downloading" && seen.ends_with("downloading"))) seen += (seen.empty() ? "" : ",") + e.phase;
        EXPECT_EQ(seen, c.events);
        if (!c.error.empty()) {
            // On failure the last event must report zero bytes and a null total, whatever had been
            // downloaded.
            const Event last = app_.recorded.events().back();
            EXPECT_EQ(last.downloaded, 0u);
            EXPECT_EQ(last.total, std::nullopt);
        }
        EXPECT_EQ(read_file(final_path()), c.final_content);
        // No outcome, success or failure, may leave the part file behind.
        EXPECT_FALSE(std::filesystem::exists(part_path()));
        EXPECT_EQ(server_.requests().size() - before, static_cast<std::size_t>(c.requests));
    }
}

TEST_F(ModelDownloadTest, ALargeBodyInUnevenPiecesArrivesWhole) {
    // Many blocks of the writer, more than it holds at once.
    TestCatalogue large({test_model("large", 17 * 1024 * 1024 + 123, 9, url("/large.gguf"), 32 * 1024 * 1024)});
    const std::string& body = large.model(0).content;
    respond_with([&](auto&, Connection& c) {
        c.send(head("200 OK", body.size()));
        // Piece sizes run 1, 4, 13, 40, 121 and so on, then wrap modulo 1'000'003, giving uneven
        // sizes up to about a megabyte; substr clips the last piece to the end of the body.
        for (std::size_t at = 0, piece = 1; at < body.size(); at += piece, piece = piece * 3 % 1'000'003 + 1)
            if (!c.send(std::string_view(body).substr(at, piece))) return;
    });
    ASSERT_TRUE(install("large"));
    EXPECT_EQ(read_file(tree_.path("data/models/large.gguf")), body);
    // The final event reports the full byte count of a body larger than the writer's buffering.
    EXPECT_EQ(app_.recorded.events().back().downloaded, body.size());
}

TEST_F(ModelDownloadTest, FreeSpaceTestCountsTheMarginAndAStalePartFile) {
    const std::string good = model().content;
    respond_with([&](auto&, Connection& c) { c.send(head("200 OK", good.size()) + good); });
    // A download needs room for the model plus the fixed margin.
    const std::uint64_t required = good.size() + model_manager::kFreeSpaceMargin;

    // One byte short: refused before any request, so the only phase is "error".
    set_space(required - 1);
    Status refused = install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), model_manager::insufficient_space_text(required - 1, required));
    EXPECT_EQ(phases(app_.recorded.events()), "error");

    // A failing space probe is an error in its own right, with the probe's message appended.
    set_space(fail("Input/output error (os error 5)"));
    Status unknown = install();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Impossibile verificare lo spazio disponibile: Input/output error (os error 5)");

    // The part file of an interrupted run is truncated, so its bytes count as free.
    tree_.file("data/models/tiny.gguf.part", std::string(1000, 'p'));
    // With 1000 bytes of stale part file, required - 1000 free plus the 1000 reclaimed bytes makes
    // exactly the requirement.
    set_space(required - 1000);
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(final_path()), good);

    // Exactly the requirement is enough.
    std::filesystem::remove(final_path());
    set_space(required);
    EXPECT_TRUE(install());
}

TEST(ModelPartWriter, WritesAndHashesInOrderAndReportsAFailedWrite) {
    TempTree tree;
    // Just over 6 MiB, so the second writer below runs into the 3 MiB file-size limit part way
    // through.
    const std::string body = tamsel::testing::model_bytes(6 * 1024 * 1024 + 5, 3);
    {
        model_manager::PartWriter writer;
        ASSERT_TRUE(writer.create(tree.path("whole.part")));
        // Pieces start at 7 and follow piece * 5 % 700'001 + 1 (7, 36, 181, 906, ...); min clips
        // the last write to what remains.
        for (std::size_t at = 0, piece = 7; at < body.size(); at += piece, piece = piece * 5 % 700'001 + 1)
            ASSERT_TRUE(writer.write(body.data() + at, std::min(piece, body.size() - at)));
        // finish completes the file before the digest is read; the writer's scope ends before the
        // file is read back.
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(writer.digest_hex(), sha256_hex(body));
    }
    EXPECT_EQ(read_file(tree.path("whole.part")), body);

    // A file size limit makes the writes fail as a full disk would; the failure reaches the
    // writer's caller, at a later write or at the end, and nothing waits for ever.
    struct rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of the signal ending
    // the process.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 3 * 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Status failed = ok_status();
    {
        model_manager::PartWriter writer;
        ASSERT_TRUE(writer.create(tree.path("limited.part")));
        // Stops at the first failed write; if every write succeeded, finish is expected to report
        // the failure instead.
        for (std::size_t at = 0; at < body.size() && failed; at += 65536)
            failed = writer.write(body.data() + at, std::min<std::size_t>(65536, body.size() - at));
        if (failed) failed = writer.finish();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File too large (os error 27)");

    // Abandoned half way, it stops at once.
    model_manager::PartWriter abandoned;
    ASSERT_TRUE(abandoned.create(tree.path("abandoned.part")));
    // No finish call: the writer is destroyed with its write outstanding when the test returns.
    ASSERT_TRUE(abandoned.write(body.data(), 5 * 1024 * 1024));
}

TEST(ModelDownloadText, SpaceFiguresInGibWithTwoDecimalsAndAPoint) {
    // 1'610'612'736 bytes is 1.5 × 2^30, and 6'736'870'912 / 2^30 is 6.274..., shown as 6.27.
    EXPECT_EQ(model_manager::insufficient_space_text(1'610'612'736, 6'736'870'912),
              "Spazio insufficiente: disponibili 1.50 GiB, richiesti almeno 6.27 GiB");
    // Zero free space still prints two decimals; 536'870'912 bytes is exactly half a GiB.
    EXPECT_EQ(model_manager::insufficient_space_text(0, 536'870'912),
              "Spazio insufficiente: disponibili 0.00 GiB, richiesti almeno 0.50 GiB");
}

TEST_F(ModelDownloadTest, UndeclaredSizeRequiresTheLimitPlusTheMargin) {
    respond_with([&](auto&, Connection& c) {
        c.send(head("200 OK", std::nullopt));
        c.chunk(model().content);
        c.end_chunks();
    });
    // With no declared length the requirement is the catalogue limit, 400'000, plus the margin, so
    // one byte less is refused.
    set_space(400'000 + model_manager::kFreeSpaceMargin - 1);
    Status r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), model_manager::insufficient_space_text(400'000 + model_manager::kFreeSpaceMargin - 1,
                                                               400'000 + model_manager::kFreeSpaceMargin));
}

TEST_F(ModelDownloadTest, ProgressEventsComeInOrderAtMostEvery250Ms) {
    const std::string good = model().content;
    respond_with([&](auto&, Connection& c) {
        c.send(head("200 OK", good.size()));
        // Twenty pieces at 60 ms each take about 1.2 s; the last piece takes the remainder of the
        // integer division.
        const std::size_t piece = good.size() / 20;
        for (std::size_t i = 0; i < 20; ++i) {
            c.send(good.substr(i * piece, i == 19 ? std::string::npos : piece));
            std::this_thread::sleep_for(60ms);  // the server's pace, not a wait of the test
        }
    });
    ASSERT_TRUE(install());
    auto events = app_.recorded.events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events.front().phase, "downloading");
    EXPECT_EQ(events.front().downloaded, 0u);
    std::size_t downloading = 0;
    // Every event except the last two must be "downloading", with the full total, bytes that never
    // decrease and at least 240 ms from the one before: the 250 ms interval with a little slack
    // for clock reads.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        const Event& e = events[i];
        EXPECT_EQ(e.phase, "downloading");
        EXPECT_EQ(e.total, good.size());
        EXPECT_EQ(e.model_id, "tiny");
        ++downloading;
        if (i > 0) {
            EXPECT_GE(e.downloaded, events[i - 1].downloaded);
            EXPECT_GE(e.at - events[i - 1].at, 240ms);
        }
    }
    EXPECT_GE(downloading, 3u);  // about 1.2 s of transfer
    // "verifying" and then "installed" close the sequence, both with the full byte count.
    EXPECT_EQ(events[events.size() - 2].phase, "verifying");
    EXPECT_EQ(events[events.size() - 2].downloaded, good.size());
    EXPECT_EQ(events.back().phase, "installed");
    EXPECT_EQ(events.back().downloaded, good.size());
    EXPECT_EQ(events.back().total, good.size());
}

TEST_F(ModelDownloadTest, CancelWhileWaitingForTheServerAndMidTransfer) {
    const std::string good = model().content;
    const std::string old = "old damaged model";
    struct Case {
        const char* what;
        Respond respond;
        std::function<bool(const Event&)> ready;  // the install has reached the stage
    };
    const Case cases[] = {
        {"waiting for the head", [&](auto&, Connection&) { release_.wait(20s); }, nullptr},
        {"mid-transfer",
         [&](auto&, Connection& c) {
             c.send(head("200 OK", good.size()) + good.substr(0, 100'000));
             release_.wait(20s);
         },
         [](const Event& e) { return e.phase == "downloading"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tree_.path("data"));
        tree_.file("data/models/tiny.gguf", old);
        app_.recorded.clear();
        respond_with(c.respond);
        const std::size_t before = server_.requests().size();
        std::optional<Status> result;
        // The install runs on its own thread because it blocks until the download ends or is
        // cancelled.
        std::thread installer([&] { result = install(); });
        if (c.ready) {
            ASSERT_TRUE(app_.recorded.wait_for(c.ready));
            // Meanwhile the model under its final name is the old one, whole.
            EXPECT_TRUE(std::filesystem::exists(part_path()));
        } else {
            // With no event to wait for, the test polls until the server has seen the request, for
            // at most 10 s.
            for (auto until = Clock::now() + 10s; server_.requests().size() == before && Clock::now() < until;)
                std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(read_file(final_path()), old);
        // The result holds true when a running download of that model was cancelled.
        auto cancelled = model_manager::cancel_managed_model("tiny");
        ASSERT_TRUE(cancelled);
        EXPECT_TRUE(*cancelled);
        installer.join();
        // The installer must return an error, and the old file under the final name must survive
        // unchanged while the part file is removed.
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error(), "Download annullato dall'utente");
        const Event last = app_.recorded.events().back();
        EXPECT_EQ(last.phase, "cancelled");
        EXPECT_EQ(last.downloaded, 0u);
        EXPECT_FALSE(std::filesystem::exists(part_path()));
        EXPECT_EQ(read_file(final_path()), old);
    }
}

TEST_F(ModelDownloadTest, CancelWhileTheConnectionIsBeingMade) {
    // A listener that takes the connection and never answers the TLS handshake.
    LoopbackServer silent("127.0.0.1", [](const ServerRequest&, Connection&) {});
    TestCatalogue unreachable(
        {test_model("tiny", 1000, 7, "https://127.0.0.1:" + std::to_string(silent.port()) + "/tiny.gguf")});
    std::optional<Status> result;
    std::thread installer([&] { result = install(); });
    for (auto until = Clock::now() + 10s; silent.connections() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(silent.connections(), 1);
    const auto asked = Clock::now();
    EXPECT_TRUE(*model_manager::cancel_managed_model("tiny"));
    installer.join();
    // Cancelling must end the install promptly, well under the 10 s connect timeout.
    EXPECT_LT(Clock::now() - asked, 5s);  // not the connect time limit
    EXPECT_EQ(result->error(), "Download annullato dall'utente");
    // The install never reached a download, so its only event is "cancelled".
    EXPECT_EQ(phases(app_.recorded.events()), "cancelled");
}

TEST_F(ModelDownloadTest, OneDownloadAtATime) {
    respond_with([&](auto&, Connection& c) {
        // Sends ten bytes and then holds the connection, keeping the first install in progress.
        c.send(head("200 OK", model().content.size()) + model().content.substr(0, 10));
        release_.wait(20s);
    });
    std::optional<Status> first;
    std::thread installer([&] { first = install(); });
    ASSERT_TRUE(app_.recorded.wait_for([](const Event& e) { return e.phase == "downloading"; }));

    // While one install runs, a second is refused whether it names the same model or another one,
    // and sends no request.
    for (const char* id : {"tiny", "other"}) {
        Status second = install(id);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "Un download è già in corso");
    }
    // Model ids are matched with case, so "Tiny" is not in the catalogue and the call fails
    // instead of returning false.
    auto unknown = model_manager::cancel_managed_model("Tiny");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Modello non presente nel catalogo");
    // A known model that is not the one downloading yields false, and the running download goes
    // on.
    EXPECT_FALSE(*model_manager::cancel_managed_model("other"));
    EXPECT_EQ(server_.requests().size(), 1u);

    EXPECT_TRUE(*model_manager::cancel_managed_model("tiny"));
    installer.join();
    EXPECT_EQ(first->error(), "Download annullato dall'utente");
    // The slot is free again.
    EXPECT_FALSE(*model_manager::cancel_managed_model("tiny"));
    // Opened so that the still-blocked handler of the cancelled request returns and the server can
    // serve the next install.
    release_.open();
    respond_with([&](auto&, Connection& c) { c.send(head("200 OK", model().content.size()) + model().content); });
    EXPECT_TRUE(install());
}

TEST_F(ModelDownloadTest, CommandsThroughTheDispatcherSendEveryEventBeforeTheAnswer) {
    respond_with([&](auto&, Connection& c) { c.send(head("200 OK", model().content.size()) + model().content); });
    // Notes how many events had been recorded when the answer was resolved, so the test can check
    // that no event arrives after it.
    struct OrderedResolver : tamsel::testing::RecordingResolver {
        RecordingEvents* events = nullptr;
        std::size_t events_at_answer = 0;
        void resolve(std::string json) override {
            events_at_answer = events->events().size();
            RecordingResolver::resolve(std::move(json));
        }
    };
    auto resolver = std::make_shared<OrderedResolver>();
    resolver->events = &app_.recorded;
    ASSERT_TRUE(dispatch_command(CommandMessage{"install_managed_model", {{"modelId", "tiny"}}, &app_, resolver}));
    ASSERT_TRUE(resolver->wait());
    EXPECT_TRUE(resolver->ok());
    // A successful install answers with JSON null.
    EXPECT_EQ(resolver->text(), "null");
    EXPECT_EQ(resolver->events_at_answer, app_.recorded.events().size());
    EXPECT_EQ(app_.recorded.events().back().phase, "installed");

    auto quick = std::make_shared<tamsel::testing::RecordingResolver>();
    ASSERT_TRUE(dispatch_command(CommandMessage{"get_managed_models_quick", {}, &app_, quick}));
    EXPECT_EQ(quick->text(), R"([{"id":"tiny","name":"Test tiny","filePresent":true},)"
                             R"({"id":"other","name":"Test other","filePresent":false}])");
    auto cancel = std::make_shared<tamsel::testing::RecordingResolver>();
    ASSERT_TRUE(dispatch_command(CommandMessage{"cancel_managed_model", {{"modelId", "tiny"}}, &app_, cancel}));
    // Nothing is downloading after the install has finished, so cancel answers false.
    EXPECT_EQ(cancel->text(), "false");
    auto full = std::make_shared<tamsel::testing::RecordingResolver>();
    ASSERT_TRUE(dispatch_command(CommandMessage{"get_managed_models", {}, &app_, full}));
    // The full listing is answered later, so the test waits for it before parsing.
    ASSERT_TRUE(full->wait());
    auto list = nlohmann::json::parse(full->text());
    EXPECT_EQ(list[0]["installed"], true);
    EXPECT_EQ(list[1]["bytesOnDisk"], nullptr);
    // Joins the tasks that the dispatcher started so that none outlives the fixture's server and
    // temporary tree.
    app_.join_tasks();
}

}  // namespace
}  // namespace tamsel

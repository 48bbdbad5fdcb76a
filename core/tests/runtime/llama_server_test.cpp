// The managed server with the real llama-server (beside this test program)
// and the test catalogue's tiny model, on the real port 18080, which main.cpp
// makes private to each test process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/exit_hook.h"
#include "model_runtime/managed_runtime.h"
#include "model_runtime/runtime_readiness.h"
#include "model_runtime/runtime_start.h"
#include "model_runtime/runtime_stop.h"
#include "process/system_launcher.h"
#include "process_support.h"
#include "support/temp_tree.h"
#include "support/test_app.h"
#include "test_catalogue.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// The IPv4 address of the managed host and port, shared by the port holder and the idle
// connection.
sockaddr_in managed_address() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kManagedPort);
    ::inet_pton(AF_INET, kManagedHost, &addr.sin_addr);
    return addr;
}

// A socket bound to the managed port, as another program would hold it.
class PortHolder {
public:
    PortHolder() {
        // SOCK_CLOEXEC keeps this descriptor out of child processes, so only the bound port, not
        // an inherited socket, reaches the server under test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = managed_address();
        // A failure throws so the test cannot go on while the port is actually free.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot hold the managed port");
    }
    ~PortHolder() { release(); }
    // fd_ goes to -1 after the close, so the destructor after an explicit release closes nothing a
    // second time.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// An idle keep-alive connection to the server, open when the server dies: the
// server's side is then the one that closes first and leaves the port in
// TIME_WAIT.
int open_idle_connection() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = managed_address();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    // One health request and one reply make the connection a served keep-alive one; sizeof request
    // - 1 leaves out the terminating NUL.
    const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buf[512];
    ::recv(fd, buf, sizeof buf, 0);
    return fd;
}

// Whether the managed port has a socket of its own in TIME_WAIT.
bool port_in_time_wait() {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char local[64];
    // The port goes in as four uppercase hex digits, as /proc/net/tcp prints it: 18080 gives 46A0.
    std::snprintf(local, sizeof local, "0100007F:%04X", kManagedPort);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string sl, loc, rem, st;
        // Lines start with slot, local address, remote address and state; state 06 is TIME_WAIT,
        // and the header line never matches.
        fields >> sl >> loc >> rem >> st;
        if (loc == local && st == "06") return true;
    }
    return false;
}

// The kernel closes the launcher's exec pipe before it records the new
// program's arguments, so right after a start the list can still read empty
// for a moment: wait (bounded) until it is there.
std::vector<std::string> command_line(std::uint32_t pid) {
    // The arguments in cmdline are NUL-separated, hence getline on '\0'. Polling every millisecond
    // ends at 10 seconds, returning whatever is there, even an empty list.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::vector<std::string> args;
        std::string arg;
        while (std::getline(in, arg, '\0')) args.push_back(arg);
        if (!args.empty() || std::chrono::steady_clock::now() >= deadline) return args;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class ManagedServer : public ::testing::Test {
protected:
    testing::TestApp app;
    std::shared_ptr<ManagedRuntime> runtime;

    // The data directory points at the test models, readiness is polled every 50 ms for up to 60
    // s, and the runtime is registered in app.shared, where the model_runtime functions look for
    // it.
    void SetUp() override {
        // One thread per server: generation stays quick on a busy machine.
        ::setenv("LLAMA_ARG_THREADS", "1", 1);
        app.app_dirs.local_data = testing::test_model_data();
        RuntimeTimings t;
        t.ready_poll_interval = 50ms;
        t.ready_limit = 60s;
        runtime = std::make_shared<ManagedRuntime>(t);
        app.shared.manage(runtime);
    }
    // The stop result is ignored because many tests have already stopped; join_tasks then waits
    // for the monitor tasks to end.
    void TearDown() override {
        // No server outlives a test; the monitors end with their processes.
        auto ignored = model_runtime::stop_managed_runtime(app);
        (void)ignored;
        app.join_tasks();
    }

    // start and ready throw on failure, so an error ends the test with its message.
    RuntimeSnapshot start(const char* model = testing::kTinyModel) {
        auto started = model_runtime::start_managed_runtime(app, model);
        if (!started) throw std::runtime_error("start failed: " + started.error());
        return *started;
    }
    std::string ready() {
        auto ready = model_runtime::wait_managed_runtime_ready(app);
        if (!ready) throw std::runtime_error("not ready: " + ready.error());
        return ready->model_id;
    }
    RuntimeSnapshot status() { return model_runtime::get_managed_runtime_status(app); }

    // Starts on a thread of its own and waits (bounded) until the start is
    // under way; the caller holds the port, so it stays there.
    std::thread start_in_background(std::optional<Result<RuntimeSnapshot>>& result) {
        // The thread writes result, so the caller must join before reading it; the wait loop gives
        // up after 20 s even if the status never reads starting.
        std::thread starting([this, &result] { result = model_runtime::start_managed_runtime(app, testing::kTinyModel); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (status().status != "starting" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return starting;
    }
};

TEST_F(ManagedServer, StartsWithItsCommandLineServesItsAliasAndStops) {
    RuntimeSnapshot s = start();
    EXPECT_EQ(s.status, "process_started");
    ASSERT_TRUE(s.pid && s.expected_alias);
    // The alias is a fixed prefix plus a version 4 UUID: a 4 opens the third group and 8, 9, a or
    // b opens the fourth.
    EXPECT_TRUE(std::regex_match(*s.expected_alias,
                                 std::regex("tamsel-knowledge-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *s.expected_alias;
    EXPECT_EQ(s.verified_model_id, testing::kTinyModel);
    EXPECT_EQ(s.verified_model_name, testing::kTinyModelName);
    const auto model = (testing::test_model_data() / "models" / "tiny-test-model.gguf").string();
    // The exact argv: the llama-server beside this test binary, the model path, context 4096, then
    // host, port and the alias.
    EXPECT_EQ(command_line(*s.pid),
              (std::vector<std::string>{(testing::self_executable().parent_path() / "llama-server").string(), "-m",
                                        model, "-c", "4096", "--host", "127.0.0.1", "--port", "18080", "--alias",
                                        *s.expected_alias}));

    // The readiness check returns the id the server reports, which must be the alias it was given.
    EXPECT_EQ(ready(), *s.expected_alias);
    EXPECT_EQ(status().status, "process_started");

    auto stopped = model_runtime::stop_managed_runtime(app);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->status, "stopped");
    EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(*s.pid)));
    // Once stopped, waiting fails at once because no process is held.
    auto after = model_runtime::wait_managed_runtime_ready(app);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "Il processo llama-server non è in esecuzione");
}

TEST_F(ManagedServer, RestartsAtOnceWhileThePortIsInTimeWait) {
    RuntimeSnapshot first = start();
    ready();
    int idle = open_idle_connection();
    ASSERT_GE(idle, 0);
    // The stop ends the server while the idle connection is open, so the server side closes first;
    // draining and closing the client side then leaves the port in TIME_WAIT.
    ASSERT_TRUE(model_runtime::stop_managed_runtime(app));
    char buf[16];
    ::recv(idle, buf, sizeof buf, 0);  // the end of the connection, which the server's death closed
    ::close(idle);
    ASSERT_TRUE(port_in_time_wait());

    RuntimeSnapshot second = start();
    // Each start draws a new alias.
    EXPECT_NE(second.expected_alias, first.expected_alias);
    EXPECT_EQ(ready(), *second.expected_alias);
}

TEST_F(ManagedServer, AStartWaitsForAPortFreedInTimeAndRefusesWhatComesMeanwhile) {
    auto holder = std::make_unique<PortHolder>();
    std::optional<Result<RuntimeSnapshot>> first;
    std::thread starting = start_in_background(first);
    // the start is probing the port: everything else is refused meanwhile
    RuntimeSnapshot during = status();
    EXPECT_EQ(during.status, "starting");
    EXPECT_EQ(during.pid, std::nullopt);
    EXPECT_EQ(during.expected_alias, std::nullopt);
    auto second = model_runtime::start_managed_runtime(app, testing::kTinyModel);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Motore già avviato o in avvio");
    auto stop = model_runtime::stop_managed_runtime(app);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error(), "Avvio del motore ancora in corso");
    auto wait = model_runtime::wait_managed_runtime_ready(app);
    ASSERT_FALSE(wait);
    EXPECT_EQ(wait.error(), "Il processo llama-server non è in esecuzione");

    // Freeing the port lets the waiting start launch the server, which then becomes ready.
    holder->release();
    starting.join();
    ASSERT_TRUE(*first) << first->error();
    EXPECT_EQ((*first)->status, "process_started");
    EXPECT_EQ(ready(), *(*first)->expected_alias);
}

TEST_F(ManagedServer, ABusyPortFailsTheStartAfterTheProbesLimit) {
    PortHolder holder;
    // With the port held throughout, the start gives up after its probes and returns the busy-port
    // error.
    auto failed = model_runtime::start_managed_runtime(app, testing::kTinyModel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Porta 18080 già occupata");
    RuntimeSnapshot s = status();
    EXPECT_EQ(s.status, "stopped");
    EXPECT_EQ(s.pid, std::nullopt);
    // A busy port is only returned, not stored as last_error.
    runtime->with([](ProcessState& st) { EXPECT_EQ(st.last_error, std::nullopt); });
}

// Two concurrent stops: at least one succeeds, the other either also reports stopped or fails with
// the stop-in-progress error, and the process ends either way.
TEST_F(ManagedServer, TwoStopsAtOnceKillOnceAndBothEndStopped) {
    RuntimeSnapshot s = start();
    ready();
    std::optional<Result<RuntimeSnapshot>> a, b;
    std::thread one([&] { a = model_runtime::stop_managed_runtime(app); });
    std::thread two([&] { b = model_runtime::stop_managed_runtime(app); });
    one.join();
    two.join();
    int stopped = 0;
    // Both joins have finished, so both optionals hold a result to dereference.
    for (auto* r : {&*a, &*b}) {
        if (*r) {
            ++stopped;
            EXPECT_EQ((*r)->status, "stopped");
        } else {
            EXPECT_EQ(r->error(), "Arresto del runtime già in corso");
        }
    }
    EXPECT_GE(stopped, 1);
    EXPECT_EQ(status().status, "stopped");
    EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(*s.pid)));
}

TEST_F(ManagedServer, AServerThatEndsByItselfIsReportedWithItsLastLines) {
    RuntimeSnapshot s = start(testing::kBrokenModel);
    EXPECT_EQ(s.verified_model_id, testing::kBrokenModel);
    // The broken model makes the server exit by itself with code 1, so the wait reports the exit
    // code, the signal and the last log lines.
    auto wait = model_runtime::wait_managed_runtime_ready(app);
    ASSERT_FALSE(wait);
    const std::string prefix = "llama-server terminato: code=Some(1), signal=None. Log: ";
    EXPECT_EQ(wait.error().rfind(prefix, 0), 0u) << wait.error();
    EXPECT_NE(wait.error().find("failed to load model"), std::string::npos) << wait.error();
    // Exactly three '|' characters in the message, the separators between the last log lines.
    EXPECT_EQ(std::count(wait.error().begin(), wait.error().end(), '|'), 3) << wait.error();
    EXPECT_EQ(status().status, "stopped");
    // the next start clears the recorded end
    start();
    runtime->with([](ProcessState& st) { EXPECT_EQ(st.last_error, std::nullopt); });
}

TEST_F(ManagedServer, AnotherServerOnThePortIsNotTakenForTheManagedOne) {
    // a server run by someone else on the port, and a held process that is not it
    auto foreign = system_launcher().spawn(testing::self_executable().parent_path() / "llama-server",
                                           {"-m", (testing::test_model_data() / "models" / "tiny-test-model.gguf").string(),
                                            "-c", "4096", "--host", "127.0.0.1", "--port", "18080", "--alias",
                                            "someone-else"});
    // A foreign server answers on the port with alias someone-else, while the runtime holds a
    // sleep process and expects a different alias; the wait must reject the mismatch rather than
    // report ready.
    ASSERT_TRUE(foreign) << foreign.error();
    auto held = system_launcher().spawn("/bin/sleep", {"60"});
    ASSERT_TRUE(held);
    runtime->with([&](ProcessState& st) {
        st.child = held->child;
        st.expected_alias = "tamsel-knowledge-00000000-0000-4000-8000-000000000000";
    });
    auto wait = model_runtime::wait_managed_runtime_ready(app);
    ASSERT_FALSE(wait);
    EXPECT_EQ(wait.error(), "Il server HTTP non corrisponde al runtime gestito");
    EXPECT_TRUE(foreign->child->kill());
    testing::collect(*foreign->events);
    // Clearing the held child leaves TearDown's stop nothing of this test's to kill; the test
    // kills and collects both processes itself.
    runtime->with([](ProcessState& st) { st.child.reset(); });
    EXPECT_TRUE(held->child->kill());
    testing::collect(*held->events);
}

TEST_F(ManagedServer, TheExitHookKillsTheServer) {
    RuntimeSnapshot s = start();
    ready();
    std::ostringstream err;
    // Errors of the exit hook go to the given stream, so empty output means the stop went through.
    on_run_event(app, RunEvent{RunEventKind::exit}, err);
    EXPECT_EQ(err.str(), "");
    app.join_tasks();  // the monitor confirms the end
    EXPECT_EQ(status().status, "stopped");
    EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(*s.pid)));
}

TEST_F(ManagedServer, AnExitWhileAStartWaitsForThePortLaunchesNothing) {
    auto holder = std::make_unique<PortHolder>();
    std::optional<Result<RuntimeSnapshot>> late;
    std::thread starting = start_in_background(late);
    std::ostringstream during;
    // An exit while the start waits is refused and reported on the stream; the start, once the
    // port frees, fails with the closing error and launches no server.
    on_run_event(app, RunEvent{RunEventKind::exit}, during);
    EXPECT_EQ(during.str(), "Errore arresto llama-server: Avvio del motore ancora in corso\n");
    holder->release();
    starting.join();
    ASSERT_FALSE(*late);
    EXPECT_EQ(late->error(), "Applicazione in chiusura");
    EXPECT_EQ(status().status, "stopped");
    EXPECT_EQ(status().pid, std::nullopt);
}

TEST_F(ManagedServer, NoServerOutlivesTheApplicationKilledByForce) {
    // As a subreaper this test process inherits the server once its host dies, so wait_for_end can
    // reap it and read how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The binary reruns itself in host mode; its first output line is the server's pid, or
    // contains "error".
    auto host = system_launcher().spawn(testing::self_executable(),
                                        {"--host", "start", testing::kTinyModel, testing::test_model_data().string()});
    ASSERT_TRUE(host) << host.error();
    auto line = testing::first_line(*host->events);
    ASSERT_TRUE(line);
    ASSERT_EQ(line->find("error"), std::string::npos) << *line;
    pid_t server = std::stoi(*line);
    ASSERT_TRUE(testing::process_alive(server));
    // Killing the host by force must bring SIGKILL to the server as well.
    ASSERT_TRUE(host->child->kill());
    auto end = testing::wait_for_end(server);
    ASSERT_TRUE(end) << "llama-server outlived the application";
    EXPECT_TRUE(WIFSIGNALED(*end));
    EXPECT_EQ(WTERMSIG(*end), SIGKILL);
}

TEST_F(ManagedServer, TheServerSeesNoDescriptorOfTheApplication) {
    testing::TempTree tree;
    auto marker = tree.file("registry.lock", "");
    // The descriptor lacks close-on-exec while the server starts; the server's list must not show
    // the file, and its first three descriptors must be pipes.
    int leaked = ::open(marker.c_str(), O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    RuntimeSnapshot s = start();
    ::close(leaked);
    ready();
    auto fds = testing::open_descriptors(static_cast<pid_t>(*s.pid));
    ASSERT_GE(fds.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fds[i].second.rfind("pipe:", 0), 0u) << fds[i].second;
    for (const auto& [fd, target] : fds) EXPECT_NE(target, marker.string()) << fd;
}

}  // namespace
}  // namespace tamsel

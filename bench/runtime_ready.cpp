// From start to ready: the managed server against the same llama-server
// launched by hand.
//
//   core/build/runtime_bench [--runs N] [--model FILE.gguf] [--hand-poll MS]
//
// Managed: start_managed_runtime (which hashes the whole model file, then
// launches the server) followed by wait_managed_runtime_ready, with the
// application's own periods (readiness attempts every 800 ms). The SHA-256 of
// the file is measured on its own and taken off, and reported apart.
// By hand: the same llama-server with the same arguments, started with
// posix_spawn, and GET /health polled every --hand-poll ms (default 800, the
// managed period, so both wait in the same steps) until it answers 200; a
// second by-hand column polls every 10 ms, for what the 800 ms period costs.
// Runs alternate; figures are medians. The program runs in a network
// namespace of its own (port 18080 is private to it) and uses the tiny test
// model unless --model names another file; the server beside this program is
// the one used. LLAMA_ARG_THREADS in the environment reaches both servers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "model_manager/catalogue.h"
#include "model_manager/model_files.h"
#include "model_runtime/managed_runtime.h"
#include "model_runtime/runtime_readiness.h"
#include "model_runtime/runtime_start.h"
#include "model_runtime/runtime_stop.h"
#include "support/private_network.h"
#include "support/temp_tree.h"
#include "support/test_app.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One GET /health on a fresh connection; its status, or 0.
int health_status() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(18080);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char req[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nConnection: close\r\n\r\n";
        ::send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
        char buf[256] = {};
        ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        if (n > 12 && std::strncmp(buf, "HTTP/1.1 ", 9) == 0) status = std::atoi(buf + 9);
    }
    ::close(fd);
    return status;
}

// llama-server started by hand; milliseconds until /health answers 200.
double by_hand(const std::string& server, const std::string& model, std::chrono::milliseconds poll) {
    std::vector<std::string> args = {server, "-m", model, "-c", "4096", "--host", "127.0.0.1", "--port", "18080",
                                     "--alias", "by-hand"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, server.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", server.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    while (health_status() != 200) std::this_thread::sleep_for(poll);
    double ms = Ms(Clock::now() - t0).count();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tamsel;
    int runs = 9;
    std::filesystem::path model_file = TAMSEL_TINY_MODEL;
    int hand_poll = 800;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--model") model_file = argv[i + 1];
        else if (flag == "--hand-poll") hand_poll = std::max(1, std::atoi(argv[i + 1]));
    }
    std::string failure = testing::enter_private_network();
    if (!failure.empty()) {
        std::fprintf(stderr, "runtime_bench: no private network namespace (%s)\n", failure.c_str());
        return 1;
    }

    testing::TempTree tree;
    auto models = tree.dir("data/models");
    std::filesystem::copy_file(model_file, models / "bench.gguf");
    const std::string model = (models / "bench.gguf").string();
    auto digest = model_manager::calculate_sha256(model);
    if (!digest) return std::fprintf(stderr, "cannot hash the model: %s\n", digest.error().c_str()), 1;
    const CatalogueModel entries[] = {{"bench", "Bench", "bench.gguf", "https://models.invalid/bench.gguf", *digest,
                                  std::uint64_t(1) << 40}};
    model_manager::testing::CatalogueOverride catalogue(entries);
    testing::TestApp app;
    app.app_dirs.local_data = tree.path("data");
    app.shared.manage(std::make_shared<ManagedRuntime>());
    auto server = app.processes().beside_executable("llama-server");
    if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;

    std::vector<double> managed, sha, managed_without_sha, hand, hand_fine;
    for (int run = 0; run < runs; ++run) {
        auto h0 = Clock::now();
        if (!model_manager::calculate_sha256(model)) return 1;
        sha.push_back(Ms(Clock::now() - h0).count());

        const auto t0 = Clock::now();
        auto started = model_runtime::start_managed_runtime(app, "bench");
        if (!started) return std::fprintf(stderr, "start: %s\n", started.error().c_str()), 1;
        auto ready = model_runtime::wait_managed_runtime_ready(app);
        if (!ready) return std::fprintf(stderr, "ready: %s\n", ready.error().c_str()), 1;
        managed.push_back(Ms(Clock::now() - t0).count());
        managed_without_sha.push_back(managed.back() - sha.back());
        if (!model_runtime::stop_managed_runtime(app)) return 1;

        hand.push_back(by_hand(server->string(), model, std::chrono::milliseconds(hand_poll)));
        hand_fine.push_back(by_hand(server->string(), model, std::chrono::milliseconds(10)));
        std::printf("run %d: managed %.1f ms (SHA-256 %.1f ms), by hand %.1f ms, by hand polling 10 ms %.1f ms\n",
                    run + 1, managed.back(), sha.back(), hand.back(), hand_fine.back());
    }
    app.join_tasks();

    const double m = median(managed), s = median(sha), w = median(managed_without_sha), h = median(hand),
                 f = median(hand_fine);
    std::printf("\nmodel %s, %.1f MB, %d runs (medians)\n", model_file.filename().c_str(),
                std::filesystem::file_size(model) / 1e6, runs);
    std::printf("managed start to ready:            %8.1f ms\n", m);
    std::printf("  of which SHA-256 of the model:   %8.1f ms\n", s);
    std::printf("  without the SHA-256:             %8.1f ms\n", w);
    std::printf("by hand, polling every %4d ms:    %8.1f ms\n", hand_poll, h);
    std::printf("by hand, polling every 10 ms:      %8.1f ms\n", f);
    std::printf("overhead without the SHA-256:      %+7.1f %%\n", 100.0 * (w - h) / h);
    return 0;
}

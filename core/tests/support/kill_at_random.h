#pragma once
// A worker process killed with SIGKILL at a random moment of its work: the
// crash tests of the knowledge store run their operations in a forked child,
// which reports each completed one on a pipe, and test what it left behind.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace tamsel::testing {

// Forks a child that calls `work` over and over with a generator of its own;
// `work` answers the index (0 to 255) of what it completed, or -1 when it
// failed. Waits for the first `at_least` completions (at most `limit` each),
// pauses up to `max_pause` so that the kill falls anywhere in the next
// operation, kills the child and reaps it. Every completion reported before
// the kill lands in `done`. Answers "" or what went wrong.
inline std::string kill_at_random(std::mt19937& rng, const std::function<int(std::mt19937&)>& work, int at_least,
                                  std::chrono::microseconds max_pause, std::set<int>& done,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "pipe failed";
    const unsigned child_seed = rng();
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipefd[0]);
        std::mt19937 child_rng(child_seed);
        for (;;) {
            int index = work(child_rng);
            if (index < 0) ::_exit(2);
            unsigned char byte = static_cast<unsigned char>(index);
            if (::write(pipefd[1], &byte, 1) != 1) ::_exit(3);
        }
    }
    ::close(pipefd[1]);
    bool alive = true;
    for (int i = 0; i < at_least && alive; ++i) {
        pollfd p{pipefd[0], POLLIN, 0};
        unsigned char index;
        alive = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(pipefd[0], &index, 1) == 1;
        if (alive) done.insert(index);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<unsigned>(max_pause.count() + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, 0);
    // Completions reported just before the kill still count.
    for (unsigned char index; ::read(pipefd[0], &index, 1) == 1;) done.insert(index);
    ::close(pipefd[0]);
    if (reaped != pid) return "the child was not reaped";
    if (!alive) return "the work failed or stalled";
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return "the work ended on its own";
    return "";
}

}  // namespace tamsel::testing

// The system launcher with real programs: pipes, events, kills, inheritance
// and the parent-death signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "process/output_lines.h"
#include "process/system_launcher.h"
#include "process_support.h"
#include "support/temp_tree.h"

namespace tamsel {
namespace {

using testing::collect;

SpawnedProcess run(const std::vector<std::string>& args, const std::string& program = "/bin/sh") {
    auto spawned = system_launcher().spawn(program, args);
    if (!spawned) throw std::runtime_error(spawned.error());
    return std::move(*spawned);
}

TEST(OutputLines, DeliversWholeLinesAndCapsLongOnesOnACharacterBoundary) {
    OutputLines lines(8);
    EXPECT_EQ(lines.feed("ab"), "");
    EXPECT_EQ(lines.feed("c\nde"), "abc\n");
    EXPECT_EQ(lines.feed("\n\nf"), "de\n\n");
    EXPECT_EQ(lines.finish(), "f");
    EXPECT_EQ(lines.finish(), "");

    // "é" is two bytes: the cap at 8 would cut the second one in two
    EXPECT_EQ(lines.feed("abcdef\xC3\xA9\xC3\xA9xyz"), "");
    EXPECT_EQ(lines.feed("more\nnext\n"), "abcdef\xC3\xA9\nnext\n");
    EXPECT_EQ(lines.feed("1234567\xE2\x82\xAC\n"), "1234567\n");  // a 3-byte sign at the cap is dropped whole
    EXPECT_EQ(lines.feed("1234567\xC3"), "");  // an invalid byte at the end stays as it is
    EXPECT_EQ(lines.finish(), "1234567\xC3");
}

TEST(SystemLauncher, ReportsOutputOfBothStreamsAsLinesThenTheExit) {
    auto p = run({"-c", "printf 'one\\ntw'; sleep 0.05; printf 'o\\nlast'; printf 'err\\n' >&2; exit 3"});
    auto c = collect(*p.events);
    ASSERT_TRUE(c.closed);
    EXPECT_EQ(c.out, "one\ntwo\nlast");
    EXPECT_EQ(c.err, "err\n");
    ASSERT_TRUE(c.end);
    EXPECT_EQ(c.end->exit_code, 3);
    EXPECT_EQ(c.end->signal, std::nullopt);
    EXPECT_TRUE(c.notices.empty());
}

TEST(SystemLauncher, DrainsLargeOutputWhileTheChildWrites) {
    // far more than a pipe holds, on both streams at once
    auto p = run({"-c", "head -c 3000000 /dev/zero | tr '\\0' 'x' | fold -w 1000; "
                        "head -c 3000000 /dev/zero | tr '\\0' 'y' | fold -w 1000 >&2"});
    auto c = collect(*p.events);
    ASSERT_TRUE(c.closed);
    // 3000 lines of 1000 characters, the last one without its "\n"
    std::string line_x(1000, 'x'), line_y(1000, 'y'), out, err;
    for (int i = 0; i < 3000; ++i) {
        out += (i ? "\n" : "") + line_x;
        err += (i ? "\n" : "") + line_y;
    }
    EXPECT_TRUE(c.out == out) << c.out.size();
    EXPECT_TRUE(c.err == err) << c.err.size();
    EXPECT_EQ(c.end->exit_code, 0);
}

TEST(SystemLauncher, KillEndsTheProcessAndAKillAfterItsEndSucceeds) {
    auto p = run({"30"}, "/bin/sleep");
    EXPECT_GT(p.child->pid(), 0u);
    ASSERT_TRUE(p.child->kill());
    auto c = collect(*p.events);
    ASSERT_TRUE(c.end);
    EXPECT_EQ(c.end->signal, SIGKILL);
    EXPECT_EQ(c.end->exit_code, std::nullopt);
    // reaped by now: it counts as killed, and no other process can be hit
    EXPECT_TRUE(p.child->kill());

    auto quick = run({"-c", "exit 0"});
    auto q = collect(*quick.events);
    ASSERT_TRUE(q.closed);
    EXPECT_TRUE(quick.child->kill());
}

TEST(SystemLauncher, ReleasingTheHandleOnlyClosesStandardInput) {
    // cat ends when its input ends; a kill would show as a signal
    auto p = run({}, "/bin/cat");
    p.child.reset();
    auto c = collect(*p.events);
    ASSERT_TRUE(c.end);
    EXPECT_EQ(c.end->exit_code, 0);
}

// Whether the process is blocked in a sleep (its set-up, which may open
// files of its own, is over then).
bool asleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    in >> number;
    return number == std::to_string(SYS_clock_nanosleep) || number == std::to_string(SYS_nanosleep);
}

TEST(SystemLauncher, TheChildInheritsOnlyItsThreePipes) {
    testing::TempTree tree;
    auto marker = tree.file("marker.txt", "x");
    int leaked = ::open(marker.c_str(), O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    auto p = run({"30"}, "/bin/sleep");
    ::close(leaked);
    const pid_t pid = static_cast<pid_t>(p.child->pid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asleep(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(asleep(pid));
    auto fds = testing::open_descriptors(pid);
    ASSERT_EQ(fds.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fds[i].first, i);
        EXPECT_EQ(fds[i].second.rfind("pipe:", 0), 0u) << fds[i].second;
    }
    ASSERT_TRUE(p.child->kill());
    collect(*p.events);
}

// The kernel's own record of a signal's action, which the C library's
// sigaction refuses to change for the signals it reserves.
struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

TEST(SystemLauncher, TheChildStartsWithDefaultSignals) {
    // an ignored SIGPIPE, an ignored reserved signal or a blocked SIGTERM in
    // the application is not passed on
    ::signal(SIGPIPE, SIG_IGN);
    KernelAction ignore{SIG_IGN, 0, nullptr, 0}, reserved{};
    ASSERT_EQ(::syscall(SYS_rt_sigaction, 32, &ignore, &reserved, sizeof ignore.mask), 0);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    auto p = run({"-c", "grep -E '^(SigIgn|SigBlk)' /proc/self/status"});
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    ::syscall(SYS_rt_sigaction, 32, &reserved, nullptr, sizeof reserved.mask);
    auto c = collect(*p.events);
    EXPECT_EQ(c.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(SystemLauncher, RefusalsCarryTheSystemsText) {
    auto missing = system_launcher().spawn("/nonexistent/program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    testing::TempTree tree;
    SystemLauncher here(tree.root());
    auto absent = here.beside_executable("llama-server");
    ASSERT_FALSE(absent);
    EXPECT_NE(absent.error().find("llama-server"), std::string::npos) << absent.error();
    tree.file("llama-server", "#!/bin/sh\n");
    EXPECT_FALSE(here.beside_executable("llama-server"));  // not executable
    std::filesystem::permissions(tree.root() / "llama-server", std::filesystem::perms::owner_all);
    auto found = here.beside_executable("llama-server");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, tree.root() / "llama-server");
}

TEST(SystemLauncher, NoChildOutlivesAnApplicationKilledByForce) {
    // Orphans come to this process, so their end can be seen and reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto host = run({"--host", "spawn", "/bin/sleep", "60"}, testing::self_executable());
    auto line = testing::first_line(*host.events);
    ASSERT_TRUE(line);
    pid_t orphan = std::stoi(*line);
    ASSERT_TRUE(testing::process_alive(orphan));
    ASSERT_TRUE(host.child->kill());
    auto status = testing::wait_for_end(orphan);
    ASSERT_TRUE(status) << "the child of the killed application is still running";
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

}  // namespace
}  // namespace tamsel

#pragma once
// Helpers of the runtime tests for real child processes.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/child_process.h"

namespace tamsel::testing {

// Everything a process reported, until its events closed or the bound passed.
struct Collected {
    std::string out;
    std::string err;
    std::vector<std::string> notices;
    std::optional<ProcessEvent> end;
    bool closed = false;
};

inline Collected collect(ProcessEvents& events, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    Collected c;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return c;
        auto e = events.receive_for(left);
        if (!e) {
            c.closed = std::chrono::steady_clock::now() < deadline;
            return c;
        }
        switch (e->kind) {
            case ProcessEvent::Kind::stdout_data: c.out += e->data; break;
            case ProcessEvent::Kind::stderr_data: c.err += e->data; break;
            case ProcessEvent::Kind::error: c.notices.push_back(e->data); break;
            case ProcessEvent::Kind::terminated: c.end = *e; break;
        }
    }
}

// Reads output events until one holds a whole line; answers that line.
inline std::optional<std::string> first_line(ProcessEvents& events,
                                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto e = events.receive_for(left);
        if (!e || e->kind == ProcessEvent::Kind::terminated) return std::nullopt;
        if (e->kind == ProcessEvent::Kind::stdout_data) text += e->data;
    }
    return text.substr(0, text.find('\n'));
}

// Waits (bounded) until the process `pid` has ended and reaps it; answers
// its wait status. The caller must be its parent or, for an orphan, its
// subreaper: an orphan may end before it has been handed over, so the
// reaping is tried again until it is.
inline std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    ::close(fd);
    if (ready != 1) return std::nullopt;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != ECHILD) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether a process with this id exists (a zombie counts as gone).
inline bool process_alive(pid_t pid) {
    std::string stat;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char buf[512] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    stat.assign(buf, n);
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The targets of a process's open descriptors, by number.
inline std::vector<std::pair<int, std::string>> open_descriptors(pid_t pid) {
    std::vector<std::pair<int, std::string>> fds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        fds.emplace_back(std::stoi(entry.path().filename().string()), target.string());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// This test binary, for the tests that run it as a stand-in application.
inline std::filesystem::path self_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace tamsel::testing

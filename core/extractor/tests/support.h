#pragma once
// Shared by the extractor's tests: fixtures, the answer as the app reads it,
// and the program run as the app runs it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer.h"
#include "extract.h"
#include "ocr.h"
#include "util/sha256.h"

namespace qv::test {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QV_FIXTURES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The answer for `bytes` named `name`, as the program writes it, parsed.
inline nlohmann::json answer_for(const std::string& name, const std::string& bytes) {
    ::setenv("TAMSEL_KNOWLEDGE_OCR_ROOT", QV_OCR_DIR, 0);  // the OCR data of the build's resources
    limit_ocr_threads();                                    // as the program does
    const std::string sha = tamsel::sha256_hex(bytes);
    std::string text;
    try {
        const Deadline deadline(std::chrono::seconds(60));
        text = answer_json(extract_document(name, bytes, deadline), name, sha);
    } catch (const ContentError& e) {
        text = error_answer_json(detect_format(name, bytes), name, sha, e.code(), e.what());
    }
    return nlohmann::json::parse(text);
}

inline nlohmann::json answer_for(const std::string& fixture_name) {
    return answer_for(fixture_name, fixture(fixture_name));
}

// The app's acceptance of an extraction answer: the file name and digest
// echoed exactly, and either status "ok" with a non-empty list of tables or
// texts, or a failure whose first issue message is shown to the user.
inline void expect_accepted(const nlohmann::json& a, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a.value("filename", ""), name);
    EXPECT_EQ(a.value("sha256", ""), tamsel::sha256_hex(bytes));
    ASSERT_EQ(a.value("status", ""), "ok") << a.dump();
    const bool tables = a.contains("tables") && a["tables"].is_array() && !a["tables"].empty();
    const bool texts = a.contains("texts") && a["texts"].is_array() && !a["texts"].empty();
    EXPECT_TRUE(tables || texts);
}

inline std::string first_issue(const nlohmann::json& a) {
    for (const auto& issue : a["issues"])
        if (issue.contains("message") && issue["message"].is_string()) return issue["message"];
    return {};
}

inline std::vector<std::string> issue_codes(const nlohmann::json& issues) {
    std::vector<std::string> codes;
    for (const auto& issue : issues) codes.push_back(issue["code"]);
    return codes;
}

// The rows of a table as texts.
inline std::vector<std::vector<std::string>> rows_of(const nlohmann::json& table) {
    return table["rows"].get<std::vector<std::vector<std::string>>>();
}

struct ProgramRun {
    int exit_code = -1;  // 128 + signal when killed
    std::string out, err;
};

// How the input reaches the program: through a pipe, as the app gives it, or
// as a file opened on standard input (a shell's `< file`).
enum class InputVia { Pipe, File };

// Runs qv-extractor with `args`, `input` on its standard input, the OCR data
// of the build in its environment and `tmpdir` as TMPDIR; waits at most
// `limit` for it.
inline ProgramRun run_extractor(const std::vector<std::string>& args, const std::string& input,
                                const std::string& tmpdir = "/tmp",
                                std::chrono::seconds limit = std::chrono::seconds(110),
                                InputVia via = InputVia::Pipe) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that exits unread closes its input
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    int file = -1;
    if (via == InputVia::File) {
        file = ::memfd_create("qv-extractor-test-input", MFD_CLOEXEC);
        if (file < 0) return {};
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(file, input.data() + done, input.size() - done);
            if (n <= 0) return {};
            done += static_cast<std::size_t>(n);
        }
        ::lseek(file, 0, SEEK_SET);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(file >= 0 ? file : in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setenv("TAMSEL_KNOWLEDGE_OCR_ROOT", QV_OCR_DIR, 1);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(QV_EXTRACTOR_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QV_EXTRACTOR_BIN, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (file >= 0) ::close(file);
    std::thread writer([fd = in[1], &input, via] {
        std::size_t done = 0;
        while (via == InputVia::Pipe && done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    writer.join();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace qv::test

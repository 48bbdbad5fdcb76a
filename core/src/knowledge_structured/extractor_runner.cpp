/*
 * Runs the extractor once as a child process and collects its standard output under a time limit
 * and an output limit. invoke_sidecar makes three close-on-exec pipes and starts the program
 * through posix_spawn with those pipes as its standard streams. A single poll loop then writes the
 * input, reads standard output up to one byte past its limit, drains standard error, and reaps the
 * child through a process descriptor or periodic checks. The loop ends only once every pipe end is
 * closed and the child is reaped. SigpipeBlocked and Child are scope guards, so every early return
 * kills and reaps the program and restores the signal mask.
 */
#include "knowledge_structured/extractor_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/sys_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/utf8_lossy.h"

// The application's environment, copied by program_environment.
extern char** environ;

namespace tamsel::knowledge_structured {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Prefixes of the failure messages; each is followed by the system error text or the program's
// standard error.
constexpr std::string_view kStartFailed = "Avvio estrattore locale fallito: ";
constexpr std::string_view kWaitFailed = "Esecuzione estrattore interrotta: ";
constexpr std::string_view kTimedOut = "Estrazione oltre il limite di 120 secondi";
constexpr std::string_view kInputFailed = "Invio documento all'estrattore: ";
constexpr std::string_view kProgramFailed = "Estrattore locale: ";

// Standard error kept for the message: 280 characters take at most 4 bytes
// each, and an invalid byte becomes one replacement character.
constexpr std::size_t kStderrKept = kStderrMessageChars * 4;
// Size of the stack read buffer, and the most bytes one read asks for.
constexpr std::size_t kChunk = 1 << 16;
// Larger pipes than the default 64 KiB mean fewer wake-ups for a document of
// many megabytes; the system may refuse, which changes nothing else.
constexpr int kPipeBytes = 1 << 20;
// Without a process descriptor, an exit is looked for this often.
constexpr int kExitPollMs = 20;

// SIGPIPE blocked on this thread while it lives; a SIGPIPE raised meanwhile
// by a write to a closed pipe is taken back before the mask is restored.
class SigpipeBlocked {
public:
    // The previous mask is saved in old_ so the destructor can restore it.
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlocked() {
        // SIGPIPE was already blocked before, so the constructor changed nothing and any pending
        // SIGPIPE belongs to the caller.
        if (sigismember(&old_, SIGPIPE)) return;
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            // A zero timeout takes one pending SIGPIPE without waiting; only EINTR retries it.
            timespec zero{};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
};

// A started program: killed and reaped when released before it was reaped.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {
        // pidfd_open through a raw syscall; if it fails, pidfd_ stays unset and the run loop falls
        // back to polling for the exit.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) pidfd_ = UniqueFd(fd);
    }
    ~Child() {
        // The destructor kills, then blocks in waitpid until the program is gone, so no zombie
        // outlives the run.
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pidfd() const { return pidfd_.get(); }
    bool reaped() const { return reaped_; }
    int status() const { return status_; }

    // Only signals; the run loop still reaps the program and collects its status.
    void kill() {
        if (!reaped_) ::kill(pid_, SIGKILL);
    }
    // Reaps the program if it has ended; the error number of a failed wait.
    int try_reap() {
        if (reaped_) return 0;
        int status;
        pid_t r;
        do {
            // With WNOHANG, 0 means still running, so reaped_ stays false.
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return errno;
        if (r == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return 0;
    }

private:
    pid_t pid_;
    UniqueFd pidfd_;
    bool reaped_ = false;
    int status_ = 0;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// O_CLOEXEC keeps these ends out of other programs started meanwhile. The child still gets its
// three ends, because dup2 clears close-on-exec on the copies.
int make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = UniqueFd(fds[0]);
    p.write = UniqueFd(fds[1]);
    ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    return 0;
}

int set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

// The environment of the program: the application's, with the OCR root set.
std::vector<std::string> program_environment(const fs::path& ocr_root) {
    // Existing entries of the variable are dropped, so it appears once, set to the OCR root.
    const std::string prefix = std::string(kOcrRootVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
    env.push_back(prefix + ocr_root.string());
    return env;
}

// The pointers point into `texts`, which must outlive the result and not be resized.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Starts the program with the three pipe ends as its standard streams, with
// an empty signal mask, every signal at its default action and no other
// descriptor. Answers the process id or an error number.
int spawn_program(const fs::path& program, std::vector<std::string>& args, std::vector<std::string>& env,
                  int in_fd, int out_fd, int err_fd, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = posix_spawn_file_actions_init(&actions)) return e;
    if (int e = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return e;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child's ends become descriptors 0, 1 and 2, then every descriptor from 3 up is closed in
    // the child, the originals included.
    int e = posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (!e) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Without the flags set below, the mask and defaults would be ignored, and the child would
    // inherit this thread's blocked SIGPIPE.
    if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
    if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);
    if (!e) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!e) {
        auto argv = c_strings(args);
        auto envp = c_strings(env);
        e = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return e;
}

}  // namespace

Result<fs::path> sidecar_path(const fs::path& resource_dir) {
    fs::path program = resource_dir / "extractor" / "qv-extractor";
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted.
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kMissingExtractor));
    return program;
}

fs::path ocr_root(const fs::path& resource_dir) { return resource_dir / "ocr"; }

Result<std::string> invoke_sidecar(const fs::path& program, std::string_view file_name, const fs::path& ocr_root,
                                   std::string input, std::optional<std::uint32_t> page,
                                   const SidecarLimits& limits) {
    // Declared first, so it is destroyed after `child`, once the program is dead.
    SigpipeBlocked no_sigpipe;

    std::vector<std::string> args{program.string(), "--filename", std::string(file_name)};
    if (page) {
        args.emplace_back("--render-pdf-page");
        args.emplace_back("--page");
        args.push_back(std::to_string(*page));
    }
    std::vector<std::string> env = program_environment(ocr_root);

    Pipe in, out, err;
    // An early return here closes any pipes already made through UniqueFd.
    for (Pipe* p : {&in, &out, &err})
        if (int e = make_pipe(*p)) return fail(std::string(kStartFailed) + system_error_text(e));
    pid_t pid = -1;
    if (int e = spawn_program(program, args, env, in.read.get(), out.write.get(), err.write.get(), pid))
        return fail(std::string(kStartFailed) + system_error_text(e));
    Child child(pid);
    // The parent drops the child's ends. Otherwise standard output would never reach end of file,
    // and a closed input would never give EPIPE.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    for (int fd : {in.write.get(), out.read.get(), err.read.get()})
        if (int e = set_nonblocking(fd)) return fail(std::string(kWaitFailed) + system_error_text(e));

    const auto deadline = Clock::now() + limits.time;
    std::string output, errors;
    std::size_t written = 0;
    int write_error = 0;       // the input's failure, while the program still ran on its own
    bool output_over = false;  // standard output passed its limit; the program was killed
    // Empty input: the program sees end of input at once.
    if (input.empty()) in.write.reset();
    char buf[kChunk];

    while (in.write || out.read || err.read || !child.reaped()) {
        pollfd fds[4];
        nfds_t n = 0;
        int in_at = -1, out_at = -1, err_at = -1, exit_at = -1;
        if (in.write) fds[in_at = n++] = {in.write.get(), POLLOUT, 0};
        if (out.read) fds[out_at = n++] = {out.read.get(), POLLIN, 0};
        if (err.read) fds[err_at = n++] = {err.read.get(), POLLIN, 0};
        if (!child.reaped() && child.pidfd() >= 0) fds[exit_at = n++] = {child.pidfd(), POLLIN, 0};

        // Rounding up makes 0.4 ms left count as 1 ms, so the timeout fires only once the deadline
        // has truly passed; the returned failure lets Child kill the program.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail(std::string(kTimedOut));
        // Capped at 60 seconds, so the value fits poll's int timeout.
        int timeout = static_cast<int>(std::min<long long>(left, 60'000));
        // Without a process descriptor, the loop wakes every 20 ms to call try_reap.
        if (!child.reaped() && child.pidfd() < 0) timeout = std::min(timeout, kExitPollMs);
        int ready = ::poll(fds, n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(std::string(kWaitFailed) + last_system_error());
        }

        // Any event, POLLERR or POLLHUP included, leads to a write, which then reports the closed
        // pipe as EPIPE.
        if (in_at >= 0 && fds[in_at].revents) {
            // At most 1 MiB per write: a 3,000,000-byte input takes at least three writes.
            std::size_t want = std::min(input.size() - written, static_cast<std::size_t>(kPipeBytes));
            ssize_t w = ::write(in.write.get(), input.data() + written, want);
            if (w > 0) {
                written += static_cast<std::size_t>(w);
            } else if (w == 0 || (errno != EAGAIN && errno != EINTR)) {
                // After the output limit was passed, the program is killed on purpose, so its
                // closed input is not an error. A zero-byte write is recorded as EIO.
                if (!output_over) write_error = w == 0 ? EIO : errno;
                in.write.reset();
            }
            if (written == input.size()) in.write.reset();  // end of input
        }
        if (out_at >= 0 && fds[out_at].revents) {
            // One byte past the limit tells that it was passed.
            ssize_t r = ::read(out.read.get(), buf, std::min(sizeof buf, limits.max_output + 1 - output.size()));
            if (r > 0) output.append(buf, static_cast<std::size_t>(r));
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) out.read.reset();
            if (output.size() > limits.max_output) {
                output_over = true;
                out.read.reset();
                child.kill();
            }
        }
        if (err_at >= 0 && fds[err_at].revents) {
            ssize_t r = ::read(err.read.get(), buf, sizeof buf);
            // Past kStderrKept (1,120 bytes) standard error is still read, so the program never
            // blocks on a full pipe, but the bytes are dropped.
            if (r > 0 && errors.size() < kStderrKept)
                errors.append(buf, std::min(static_cast<std::size_t>(r), kStderrKept - errors.size()));
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) err.read.reset();
        }
        // With a descriptor, readability means the program ended; without one, every pass tries to
        // reap.
        if (exit_at >= 0 ? fds[exit_at].revents != 0 : !child.reaped()) {
            if (int e = child.try_reap()) return fail(std::string(kWaitFailed) + system_error_text(e));
        }
    }

    // An input failure is reported first, then the output limit, then the exit status.
    if (write_error) return fail(std::string(kInputFailed) + system_error_text(write_error));
    if (output_over) return fail(std::string(limits.output_too_large));
    int status = child.status();
    // A program ended by a signal or with a non-zero code fails with its standard error as the
    // message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(std::string(kProgramFailed) + std::string(utf8_prefix(utf8_lossy(errors), kStderrMessageChars)));
    // The output is not tested here; the answer tests run on it afterwards.
    return output;
}

}  // namespace tamsel::knowledge_structured

#include "process/system_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "process/output_lines.h"
#include "util/sys_error.h"

namespace tamsel {

namespace {

// This glibc declares the pidfd calls without C linkage: called directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What the handle and the launcher's thread share of one child. The thread
// closes the pidfd only after reaping, under the mutex, so a kill never
// signals through a descriptor number that has been reused.
class ChildRecord {
public:
    ChildRecord(pid_t pid, int pidfd, int stdin_fd) : pid_(pid), pidfd_(pidfd), stdin_fd_(stdin_fd) {}
    ~ChildRecord() {
        close_fd(pidfd_);
        close_fd(stdin_fd_);
    }
    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }  // the launcher's thread only

    Status kill() {
        std::lock_guard lock(mutex_);
        close_fd(stdin_fd_);
        if (reaped_) return ok_status();
        if (pidfd_kill(pidfd_) == 0) return ok_status();
        int err = errno;
        if (err == ESRCH) return ok_status();  // ended already, not yet reaped
        return fail(system_error_text(err));
    }
    void close_stdin() {
        std::lock_guard lock(mutex_);
        close_fd(stdin_fd_);
    }
    void reaped() {
        std::lock_guard lock(mutex_);
        reaped_ = true;
        close_fd(pidfd_);
    }

private:
    const pid_t pid_;
    std::mutex mutex_;
    int pidfd_;
    int stdin_fd_;
    bool reaped_ = false;
};

class ChildHandle final : public ChildProcess {
public:
    explicit ChildHandle(std::shared_ptr<ChildRecord> record) : record_(std::move(record)) {}
    ~ChildHandle() override { record_->close_stdin(); }
    std::uint32_t pid() const override { return static_cast<std::uint32_t>(record_->pid()); }
    Status kill() override { return record_->kill(); }

private:
    std::shared_ptr<ChildRecord> record_;
};

// -- the child's side: async-signal-safe calls only --------------------------

struct ChildSetup {
    int in_r, out_w, err_w, status_w;
    pid_t parent;
    char* const* argv;
};

[[noreturn]] void report_and_exit(int status_fd, int err) {
    ssize_t ignored = ::write(status_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

void close_others(int keep) {
    // keep >= 3: close [3, keep) and (keep, max]
    bool ok = (keep == 3 || ::close_range(3, static_cast<unsigned>(keep - 1), 0) == 0) &&
              ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
    if (ok) return;
    rlimit limit{};
    int max = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(limit.rlim_cur)
                  : 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep) ::close(fd);
}

[[noreturn]] void run_child(const ChildSetup& c) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(c.status_w, errno);
    if (::getppid() != c.parent) ::_exit(127);  // the application ended during the launch
    // Every source moves above 2 first, so that no dup2 below overwrites another.
    int fds[4] = {c.in_r, c.out_w, c.err_w, c.status_w};
    for (int& fd : fds) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) report_and_exit(c.status_w, errno);
        fd = moved;
    }
    for (int target = 0; target < 3; ++target)
        if (::dup2(fds[target], target) < 0) report_and_exit(fds[3], errno);
    close_others(fds[3]);
    // Straight to the kernel: the C library refuses to touch the two signals
    // it reserves for itself, and an ignored one would pass through exec.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        std::uint64_t mask;
    } dfl{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < NSIG; ++sig) ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(c.argv[0], c.argv);
    report_and_exit(fds[3], errno);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers instrument the child's calls; in a shared address space
// that bookkeeping would land in the parent's state, so these builds copy it.
pid_t start_child(const ChildSetup& setup) {
    pid_t pid = ::fork();
    if (pid == 0) run_child(setup);
    return pid;
}
#else
int child_entry(void* setup) { run_child(*static_cast<const ChildSetup*>(setup)); }

// The child shares the launcher's memory until its exec, with a stack of its
// own, while the launcher's thread waits (as posix_spawn does): no copy of
// the application's page tables. Signals stay blocked meanwhile, so that no
// handler of the application runs in the child; the child resets them.
pid_t start_child(const ChildSetup& setup) {
    constexpr std::size_t kStack = 256 * 1024;
    static void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                        const_cast<ChildSetup*>(&setup));
    int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return pid;
}
#endif

// -- the launcher's thread --------------------------------------------------------

struct SpawnRequest {
    std::vector<std::string> argv;
    std::promise<Result<SpawnedProcess>> done;
};

constexpr std::size_t kReadSize = 64 * 1024;
// After the end of a process, at most this much of each pipe is still read:
// a descendant that keeps the pipe open and writes on cannot hold the end back.
constexpr std::size_t kFinalDrain = 4 * 1024 * 1024;

struct Watched {
    std::shared_ptr<ChildRecord> record;
    std::shared_ptr<ProcessEvents> events;
    int out = -1;
    int err = -1;
    OutputLines out_lines;
    OutputLines err_lines;
    bool ended = false;
};

class Hub {
public:
    static Result<Hub*> get() {
        static Result<Hub*> hub = start();
        return hub;
    }

    Result<SpawnedProcess> spawn(std::vector<std::string> argv) {
        auto request = std::make_shared<SpawnRequest>();
        request->argv = std::move(argv);
        auto answer = request->done.get_future();
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);  // fails only when already signalled past 2^64 - 2
        (void)ignored;
        return answer.get();
    }

private:
    explicit Hub(int wake) : wake_(wake) {}

    static Result<Hub*> start() {
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return fail(system_error_text(errno));
        // Never destroyed: the thread runs until the process ends, and the
        // children's parent-death signal is tied to it.
        Hub* hub = new Hub(wake);
        try {
            std::thread([hub] { hub->run(); }).detach();
        } catch (const std::system_error& e) {
            return fail(e.what());
        }
        return hub;
    }

    void run() {
        std::vector<pollfd> polled;
        for (;;) {
            polled.clear();
            polled.push_back({wake_, POLLIN, 0});
            for (const Watched& c : children_) {
                polled.push_back({c.out, POLLIN, 0});  // a negative descriptor is skipped
                polled.push_back({c.err, POLLIN, 0});
                polled.push_back({c.record->pidfd(), POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR, or ENOMEM: try again
            for (std::size_t i = 0; i < children_.size(); ++i) {
                Watched& c = children_[i];
                const pollfd* p = &polled[1 + 3 * i];
                if (p[0].revents) pump(c, c.out, c.out_lines, ProcessEvent::Kind::stdout_data, kReadSize * 16);
                if (p[1].revents) pump(c, c.err, c.err_lines, ProcessEvent::Kind::stderr_data, kReadSize * 16);
                if (p[2].revents) end(c);
            }
            std::erase_if(children_, [](const Watched& c) { return c.ended; });
            if (polled[0].revents) take_requests();
        }
    }

    void take_requests() {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(wake_, &count, sizeof count);
        (void)ignored;
        std::deque<std::shared_ptr<SpawnRequest>> requests;
        {
            std::lock_guard lock(mutex_);
            requests.swap(requests_);
        }
        for (auto& r : requests) {
            try {
                r->done.set_value(launch(r->argv));
            } catch (const std::exception& e) {  // out of memory: this launch fails, the thread goes on
                r->done.set_value(fail(e.what()));
            }
        }
    }

    // Reads what the pipe holds, up to `budget` bytes, and hands on whole
    // lines. At the pipe's end the unfinished line goes too.
    void pump(Watched& c, int& fd, OutputLines& lines, ProcessEvent::Kind kind, std::size_t budget) {
        char buf[kReadSize];
        std::string text;
        while (fd >= 0 && budget > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text += lines.feed(std::string_view(buf, static_cast<std::size_t>(n)));
                budget -= std::min(budget, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n < 0) c.events->push({ProcessEvent::Kind::error, "Lettura output: " + system_error_text(errno), {}, {}});
            text += lines.finish();
            close_fd(fd);
        }
        if (!text.empty()) c.events->push({kind, std::move(text), {}, {}});
    }

    // The process has ended: the rest of its output, its status, the end.
    void end(Watched& c) {
        pump(c, c.out, c.out_lines, ProcessEvent::Kind::stdout_data, kFinalDrain);
        pump(c, c.err, c.err_lines, ProcessEvent::Kind::stderr_data, kFinalDrain);
        for (auto [fd, lines, kind] : {std::tuple{&c.out, &c.out_lines, ProcessEvent::Kind::stdout_data},
                                       std::tuple{&c.err, &c.err_lines, ProcessEvent::Kind::stderr_data}}) {
            // a descendant still holds the pipe: its unfinished line goes now
            if (*fd < 0) continue;
            std::string rest = lines->finish();
            if (!rest.empty()) c.events->push({kind, std::move(rest), {}, {}});
            close_fd(*fd);
        }
        siginfo_t info{};
        int rc;
        do rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(c.record->pidfd()), &info, WEXITED);
        while (rc < 0 && errno == EINTR);
        ProcessEvent done{ProcessEvent::Kind::terminated, {}, {}, {}};
        if (rc < 0) {
            c.events->push({ProcessEvent::Kind::error, "Stato del processo: " + system_error_text(errno), {}, {}});
        } else if (info.si_code == CLD_EXITED) {
            done.exit_code = info.si_status;
        } else {
            done.signal = info.si_status;
        }
        c.record->reaped();
        c.events->push(std::move(done));
        c.events->close();
        c.ended = true;
    }

    Result<SpawnedProcess> launch(const std::vector<std::string>& args) {
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
        auto close_all = [&] {
            for (int* p : {in, out, err, status}) {
                close_fd(p[0]);
                close_fd(p[1]);
            }
        };
        for (int* p : {in, out, err, status}) {
            if (::pipe2(p, O_CLOEXEC) != 0) {
                int e = errno;
                close_all();
                return fail(system_error_text(e));
            }
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        const ChildSetup setup{in[0], out[1], err[1], status[1], ::getpid(), argv.data()};
        pid_t pid = start_child(setup);
        int fork_error = errno;
        close_fd(in[0]);
        close_fd(out[1]);
        close_fd(err[1]);
        close_fd(status[1]);
        if (pid < 0) {
            close_all();
            return fail(system_error_text(fork_error));
        }
        // The child is ours and not reaped: its id cannot be reused yet.
        int pidfd = pidfd_open(pid);
        int pidfd_error = errno;

        int child_error = 0;
        ssize_t n;
        do n = ::read(status[0], &child_error, sizeof child_error);
        while (n < 0 && errno == EINTR);
        if (n > 0 || pidfd < 0) {  // exec failed, or the child cannot be watched
            if (n <= 0) ::kill(pid, SIGKILL);
            int ignored;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
            if (pidfd >= 0) ::close(pidfd);
            close_all();
            return fail(system_error_text(n > 0 ? child_error : pidfd_error));
        }
        close_fd(status[0]);
        for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

        auto record = std::make_shared<ChildRecord>(pid, pidfd, in[1]);
        Watched w;
        w.record = record;
        w.events = std::make_shared<ProcessEvents>();
        w.out = out[0];
        w.err = err[0];
        SpawnedProcess spawned{std::make_shared<ChildHandle>(record), w.events};
        children_.push_back(std::move(w));
        return spawned;
    }

    const int wake_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<SpawnRequest>> requests_;
    std::vector<Watched> children_;  // the thread's own
};

std::optional<std::filesystem::path> executable_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

SystemLauncher::SystemLauncher() = default;
SystemLauncher::SystemLauncher(std::filesystem::path directory) : directory_(std::move(directory)) {}

Result<std::filesystem::path> SystemLauncher::beside_executable(std::string_view name) {
    auto directory = directory_ ? directory_ : executable_directory();
    if (!directory) return fail("Cartella dell'applicazione non determinabile");
    std::filesystem::path path = *directory / std::string(name);
    if (::access(path.c_str(), X_OK) != 0)
        return fail("Programma " + std::string(name) + " non utilizzabile (" + path.string() +
                    "): " + system_error_text(errno));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return fail("Programma " + std::string(name) + " non utilizzabile (" + path.string() + "): non è un file");
    return path;
}

Result<SpawnedProcess> SystemLauncher::spawn(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
    auto hub = Hub::get();
    if (!hub) return fail(hub.error());
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    return (*hub)->spawn(std::move(argv));
}

ProcessLauncher& system_launcher() {
    static SystemLauncher* launcher = new SystemLauncher();
    return *launcher;
}

}  // namespace tamsel

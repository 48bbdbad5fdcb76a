/*
 * Caps the process before it touches a document. It forbids core files, caps the address space
 * outside sanitizer builds, and sets a CPU-time cap and a wall-clock alarm that both end the
 * process through out_of_time. A seccomp filter then refuses sockets other than local ones. Each
 * call's failure is ignored, so the program goes on with whatever limits took effect.
 */
#include "self_limits.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

namespace qv {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds reserve large shadow address ranges, so the address-space cap is skipped for
// them.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Room for a 48 MiB document, the PDF engine, the OCR models and a page
// raster, with margin; a document that needs more is refused, not swapped.
constexpr rlim_t kAddressSpaceBytes = rlim_t{6} * 1024 * 1024 * 1024;

// Runs as the SIGXCPU and SIGALRM handler, so it uses only write and _exit; status 3 matches
// kExitInternal.
void out_of_time(int) {
    static const char message[] = "Estrazione interrotta: limite di tempo dell'estrattore superato\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(3);
}

// On any other architecture the function returns at once and installs no filter.
void deny_network() {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // Trace: a foreign architecture jumps to the first allow; a system call other than socket
    // skips four steps to the final allow; socket with AF_UNIX is allowed, and any other family
    // fails with EACCES.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The kernel requires no_new_privs before an unprivileged process may install a seccomp
    // filter.
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without the filter the program still works; it just lacks one guard.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0);
#endif
}

}  // namespace

void apply_self_limits() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (!kSanitized) {
        rlimit as{kAddressSpaceBytes, kAddressSpaceBytes};
        ::setrlimit(RLIMIT_AS, &as);
    }
    // At the 110 s soft limit the kernel sends SIGXCPU, which out_of_time handles; at the 115 s
    // hard limit it kills the process.
    rlimit cpu{kCpuLimitSeconds, kCpuLimitSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    struct sigaction action{};
    action.sa_handler = out_of_time;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXCPU, &action, nullptr);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(kWallLimitSeconds);
    deny_network();
}

}  // namespace qv

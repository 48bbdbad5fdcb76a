// The runtime tests' entry. Each test process (ctest runs one per test) moves
// into a network namespace of its own before anything else runs, so that the
// managed server's fixed port 18080 is private to it: runs of colleagues and
// of other tests never meet there. As root a plain network namespace serves;
// otherwise a user namespace is made for it, where the system allows one.
//
// Started as `runtime_tests --host ...` the binary instead plays the
// application for the tests that end it by force (see runtime_host.h).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime_host.h"

namespace {

bool write_file(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool loopback_up() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return ok;
}

std::string enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::strerror(errno);
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return "cannot map the user into its namespace";
    }
    if (!loopback_up()) return "cannot bring the loopback interface up";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return tamsel::testing::run_host(argc - 1, argv + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) {
        std::string failure = enter_private_network();
        if (!failure.empty()) {
            std::fprintf(stderr,
                         "runtime_tests: no private network namespace (%s); port 18080 is shared with the machine\n",
                         failure.c_str());
        }
    }
    return RUN_ALL_TESTS();
}

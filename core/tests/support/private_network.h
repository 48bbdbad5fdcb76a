#pragma once
// Moves the calling process into a network namespace of its own, with the
// loopback interface up, so that a fixed port (the managed server's 18080) is
// private to it. As root a plain network namespace serves; otherwise a user
// namespace is made for it, where the system allows one. Call it before any
// thread starts: a namespace belongs to the thread that enters it and to the
// threads and processes it makes afterwards.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tamsel::testing {

namespace private_network_detail {

inline bool write_file(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

inline bool loopback_up() {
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

}  // namespace private_network_detail

// Empty on success, else why the process stays in the machine's network.
inline std::string enter_private_network() {
    using namespace private_network_detail;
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

}  // namespace tamsel::testing

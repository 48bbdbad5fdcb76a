#include "runtime_host.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process/system_launcher.h"

namespace tamsel::testing {
namespace {

[[noreturn]] void wait_to_be_killed() {
    for (;;) ::pause();
}

int report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}

}  // namespace

int run_host(int argc, char** argv) {
    if (argc < 2) return report("error: no mode");
    const std::string mode = argv[1];
    if (mode == "spawn" && argc >= 3) {
        std::vector<std::string> args(argv + 3, argv + argc);
        auto spawned = system_launcher().spawn(argv[2], args);
        if (!spawned) return report("error: " + spawned.error());
        report(std::to_string(spawned->child->pid()));
        wait_to_be_killed();
    }
    return report("error: unknown mode " + mode);
}

}  // namespace tamsel::testing

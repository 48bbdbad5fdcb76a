#include "runtime_host.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model_runtime/managed_runtime.h"
#include "model_runtime/runtime_start.h"
#include "process/system_launcher.h"
#include "support/test_app.h"
#include "test_catalogue.h"

namespace tamsel::testing {
namespace {

// pause() returns after every handled signal, so the loop keeps waiting; only a signal that ends
// the process leaves this function.
[[noreturn]] void wait_to_be_killed() {
    for (;;) ::pause();
}

// The flush is needed because standard output to a pipe is fully buffered, and the parent reads
// this line while this process stays paused and would otherwise never see it. The constant 1 lets
// each failure path return report(...) directly as its exit status.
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
        // The program's arguments are everything after it: for "spawn /bin/sleep 60", PROGRAM is
        // argv[2] and args is {"60"}.
        std::vector<std::string> args(argv + 3, argv + argc);
        auto spawned = system_launcher().spawn(argv[2], args);
        if (!spawned) return report("error: " + spawned.error());
        report(std::to_string(spawned->child->pid()));
        wait_to_be_killed();
    }
    if (mode == "start" && argc == 4) {
        // Never destroyed: the process ends by a kill.
        use_test_catalogue(argv[3]);
        auto* app = new TestApp();
        app->app_dirs.local_data = argv[3];
        app->shared.manage(std::make_shared<ManagedRuntime>());
        auto started = model_runtime::start_managed_runtime(*app, argv[2]);
        if (!started) return report("error: " + started.error());
        // A start result without a process id prints "0" rather than failing.
        report(std::to_string(started->pid.value_or(0)));
        wait_to_be_killed();
    }
    // Also reached when a known mode has the wrong number of arguments, e.g. "start" with a model
    // id but no data directory.
    return report("error: unknown mode " + mode);
}

}  // namespace tamsel::testing

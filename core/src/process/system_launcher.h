#pragma once
// The system's process launcher (Linux).
//
// One thread of the launcher, started at its first use and alive until the
// process ends, starts every child and watches them all:
//  - the child's parent-death signal (SIGKILL) is tied to that thread, so no
//    child outlives the application, however it ends (a SIGKILL included);
//    the child re-checks its parent after setting it, against the race with
//    an application that ended during the fork;
//  - the child inherits its three pipes and nothing else: it closes every
//    other descriptor before exec, and has its signal mask and dispositions
//    reset to the defaults;
//  - kills go through a pidfd, so a process id reused by the system can
//    never be hit; the thread reaps its children itself;
//  - both output pipes are always drained; their bytes are delivered as
//    whole lines (see OutputLines), the last unfinished line at the end.
#include <filesystem>

#include "process/child_process.h"

namespace tamsel {

class SystemLauncher final : public ProcessLauncher {
public:
    // Finds programs beside the application's executable.
    SystemLauncher();
    // Finds programs in `directory`.
    explicit SystemLauncher(std::filesystem::path directory);

    Result<std::filesystem::path> beside_executable(std::string_view name) override;
    Result<SpawnedProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) override;

private:
    std::optional<std::filesystem::path> directory_;
};

// The launcher that finds programs beside the application's executable.
ProcessLauncher& system_launcher();

}  // namespace tamsel

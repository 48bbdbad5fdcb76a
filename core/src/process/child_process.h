#pragma once
// Launching programs: the handle of a started child process, the events of
// its output and end, and the launcher that starts it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsel {

// A child process that the core started. Releasing the handle without a kill
// only closes the process's standard input; the process goes on.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual std::uint32_t pid() const = 0;
    // Forced kill (SIGKILL); it closes the standard input too. A process that
    // has already ended counts as killed. The error is the system's text.
    virtual Status kill() = 0;
};

struct ProcessEvent {
    enum class Kind { stdout_data, stderr_data, error, terminated };
    Kind kind;
    std::string data;                // output bytes (whole lines), or the error text
    std::optional<int> exit_code;    // terminated: the exit status, when it exited
    std::optional<int> signal;       // terminated: the signal that ended it
};

// The events of one process, in order: output and error notices, then the
// termination; after it (or after a failure that leaves no termination to
// report) the source closes.
class ProcessEvents {
public:
    // Waits for the next event; nothing once the source is closed and empty.
    std::optional<ProcessEvent> receive();
    // The same, waiting at most `limit`; nothing also when it passes.
    std::optional<ProcessEvent> receive_for(std::chrono::milliseconds limit);

    void push(ProcessEvent event);
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ProcessEvent> queue_;
    bool closed_ = false;
};

struct SpawnedProcess {
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<ProcessEvents> events;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // The program `name` placed beside the application's executable; the
    // error says why it cannot be used.
    virtual Result<std::filesystem::path> beside_executable(std::string_view name) = 0;
    // Starts `program` with `args` after its own name, in the application's
    // working directory and environment, its standard input, output and error
    // piped. It inherits no other descriptor and is killed when the
    // application ends, however it ends. The error is the system's text.
    virtual Result<SpawnedProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

}  // namespace tamsel

#pragma once
// The managed model server's state, shared by the runtime commands, their
// monitor tasks and the exit hook. One mutex; it is held only to read or
// record fields, never across a kill, a wait, a spawn or a request.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "process/child_process.h"
#include "util/result.h"

namespace tamsel {

inline constexpr const char* kManagedEndpoint = "http://127.0.0.1:18080";
inline constexpr const char* kManagedHost = "127.0.0.1";
inline constexpr std::uint16_t kManagedPort = 18080;

// The periods and limits of the runtime's waits.
struct RuntimeTimings {
    std::chrono::milliseconds port_probe_interval{100};
    std::chrono::milliseconds port_probe_limit{5000};
    std::chrono::milliseconds stop_poll_interval{100};
    std::chrono::milliseconds stop_limit{15000};
    std::chrono::milliseconds ready_poll_interval{800};
    std::chrono::milliseconds ready_limit{180000};
    std::chrono::milliseconds probe_connect_limit{2000};
    std::chrono::milliseconds probe_request_limit{5000};
};

struct ProcessState {
    // The running server; its only handle in the program.
    std::shared_ptr<ChildProcess> child;
    // The failed kill of the pending stop; only while stopping_pid is set.
    std::optional<std::string> stop_error;
    std::optional<std::string> expected_alias;
    // Why the server ended by itself, or why its kill failed; reported by the
    // readiness wait only.
    std::optional<std::string> last_error;
    // A server whose kill was sent or attempted and whose end is unconfirmed.
    std::optional<std::uint32_t> stopping_pid;
    std::optional<std::string> verified_model_id;
    std::optional<std::string> verified_model_name;
    bool starting = false;
    // The application is ending: no start may leave a server behind.
    bool exiting = false;
};

class ManagedRuntime {
public:
    explicit ManagedRuntime(RuntimeTimings timings = {}) : timings_(timings) {}

    // Runs `fn` with the state under the mutex.
    template <class Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(state_);
    }

    const RuntimeTimings& timings() const { return timings_; }

private:
    const RuntimeTimings timings_;
    std::mutex mutex_;
    ProcessState state_;
};

struct RuntimeSnapshot {
    std::string status;  // "starting", "stopping", "stop_failed", "process_started", "stopped"
    std::string endpoint;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> expected_alias;
    std::optional<std::string> verified_model_id;
    std::optional<std::string> verified_model_name;

    std::string to_json() const;  // compact, keys in their order
};

namespace model_runtime {

RuntimeSnapshot snapshot_of(const ProcessState& state);

// Copies the state under the mutex.
RuntimeSnapshot snapshot(ManagedRuntime& runtime);
RuntimeSnapshot get_managed_runtime_status(AppHandle& app);

// True exactly when a server is held under this process id and was started
// with this alias (compared byte for byte).
bool running_process_matches(AppHandle& app, std::uint32_t pid, const std::string& alias);

}  // namespace model_runtime
}  // namespace tamsel

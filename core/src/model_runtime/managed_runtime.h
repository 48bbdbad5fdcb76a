#pragma once
// The managed model server's state, shared by the runtime commands, their
// monitor tasks and the exit hook. One mutex; it is held only to read or
// record fields, never across a kill, a wait or a spawn.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "util/result.h"

namespace tamsel {

// A child process that the core started.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual std::uint32_t pid() const = 0;
    // Forced kill; the error is the system's description.
    virtual Status kill() = 0;
};

inline constexpr const char* kManagedEndpoint = "http://127.0.0.1:18080";

struct ManagedRuntimeFields {
    std::optional<std::string> stop_error;
    std::optional<std::string> expected_alias;
    std::optional<std::string> last_error;
    std::optional<std::uint32_t> pending_stop_pid;
    std::shared_ptr<ChildProcess> child;
    std::optional<std::string> verified_model_id;
    std::optional<std::string> verified_model_name;
    bool starting = false;
};

class ManagedRuntime {
public:
    // Runs `fn` with the fields under the mutex.
    template <class Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(fields_);
    }

private:
    std::mutex mutex_;
    ManagedRuntimeFields fields_;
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

RuntimeSnapshot snapshot_of(const ManagedRuntimeFields& fields);

// Copies the state under the mutex.
RuntimeSnapshot get_managed_runtime_status(AppHandle& app);

// Kills the server process that the core started, without waiting for it to
// end. Succeeds doing nothing when no process is held.
Status stop_owned_runtime(AppHandle& app);

}  // namespace model_runtime
}  // namespace tamsel

/*
 * Turns the shared process state into the snapshot the page reads, holding the mutex only while
 * copying. It also answers whether the held server is still the one a caller started.
 */
#include "model_runtime/managed_runtime.h"

#include <nlohmann/json.hpp>

namespace tamsel {

std::string RuntimeSnapshot::to_json() const {
    nlohmann::ordered_json j;
    // Empty optionals become JSON null, so every key is always present.
    auto opt = [](const auto& v) -> nlohmann::ordered_json { return v ? nlohmann::ordered_json(*v) : nullptr; };
    j["status"] = status;
    j["endpoint"] = endpoint;
    j["pid"] = opt(pid);
    j["expectedAlias"] = opt(expected_alias);
    j["verifiedModelId"] = opt(verified_model_id);
    j["verifiedModelName"] = opt(verified_model_name);
    // The status query cannot fail: text that is not UTF-8 (a name read from
    // elsewhere) is written with replacement characters instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace model_runtime {

RuntimeSnapshot snapshot_of(const ProcessState& state) {
    RuntimeSnapshot s;
    // A start in progress outranks a pending stop, and a pending stop outranks the child; a start
    // that already holds a child still reports "starting".
    if (state.starting) {
        s.status = "starting";
    } else if (state.stopping_pid) {
        s.status = state.stop_error ? "stop_failed" : "stopping";
    } else {
        s.status = state.child ? "process_started" : "stopped";
    }
    s.endpoint = kManagedEndpoint;
    if (state.child) {
        s.pid = state.child->pid();
    } else {
        // With no child held, this is the id of the pending stop, or nothing once stopped.
        s.pid = state.stopping_pid;
    }
    s.expected_alias = state.expected_alias;
    s.verified_model_id = state.verified_model_id;
    s.verified_model_name = state.verified_model_name;
    return s;
}

RuntimeSnapshot snapshot(ManagedRuntime& runtime) {
    return runtime.with([](ProcessState& state) { return snapshot_of(state); });
}

RuntimeSnapshot get_managed_runtime_status(AppHandle& app) { return snapshot(app.state().get<ManagedRuntime>()); }

bool running_process_matches(AppHandle& app, std::uint32_t pid, const std::string& alias) {
    return app.state().get<ManagedRuntime>().with([&](ProcessState& state) {
        // A held child with no recorded alias never matches.
        return state.child && state.child->pid() == pid && state.expected_alias && *state.expected_alias == alias;
    });
}

}  // namespace model_runtime
}  // namespace tamsel

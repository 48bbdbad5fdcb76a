#include "model_runtime/managed_runtime.h"

#include <nlohmann/json.hpp>

namespace tamsel {

std::string RuntimeSnapshot::to_json() const {
    nlohmann::ordered_json j;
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

RuntimeSnapshot snapshot_of(const ManagedRuntimeFields& f) {
    RuntimeSnapshot s;
    if (f.starting) {
        s.status = "starting";
    } else if (f.pending_stop_pid) {
        s.status = f.stop_error ? "stop_failed" : "stopping";
    } else {
        s.status = f.child ? "process_started" : "stopped";
    }
    s.endpoint = kManagedEndpoint;
    if (f.child) {
        s.pid = f.child->pid();
    } else {
        s.pid = f.pending_stop_pid;
    }
    s.expected_alias = f.expected_alias;
    s.verified_model_id = f.verified_model_id;
    s.verified_model_name = f.verified_model_name;
    return s;
}

RuntimeSnapshot get_managed_runtime_status(AppHandle& app) {
    return app.state().get<ManagedRuntime>().with([](ManagedRuntimeFields& f) { return snapshot_of(f); });
}

Status stop_owned_runtime(AppHandle& app) {
    auto& runtime = app.state().get<ManagedRuntime>();
    std::shared_ptr<ChildProcess> child;
    std::optional<std::string> refusal = runtime.with([&](ManagedRuntimeFields& f) -> std::optional<std::string> {
        if (f.starting) return std::string("Avvio del motore ancora in corso");
        if (f.pending_stop_pid) return f.stop_error.value_or("Arresto del runtime già in corso");
        if (!f.child) return std::nullopt;
        child = std::move(f.child);
        f.child.reset();
        f.pending_stop_pid = child->pid();
        f.stop_error.reset();
        return std::nullopt;
    });
    if (refusal) return fail(*refusal);
    if (!child) return ok_status();

    Status killed = child->kill();
    if (killed) return ok_status();
    std::string message =
        "Arresto llama-server non confermato (PID " + std::to_string(child->pid()) + "): " + killed.error();
    runtime.with([&](ManagedRuntimeFields& f) {
        f.stop_error = message;
        f.last_error = message;
    });
    return fail(message);
}

}  // namespace model_runtime
}  // namespace tamsel

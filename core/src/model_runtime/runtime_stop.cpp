#include "model_runtime/runtime_stop.h"

#include <thread>

namespace tamsel::model_runtime {

Status stop_owned_runtime(AppHandle& app) {
    auto& runtime = app.state().get<ManagedRuntime>();
    std::shared_ptr<ChildProcess> child;
    std::optional<std::string> refusal = runtime.with([&](ProcessState& s) -> std::optional<std::string> {
        if (s.starting) return std::string("Avvio del motore ancora in corso");
        if (s.stopping_pid) return s.stop_error.value_or("Arresto del runtime già in corso");
        if (!s.child) return std::nullopt;
        child = std::move(s.child);
        s.child.reset();
        s.stopping_pid = child->pid();
        s.stop_error.reset();
        return std::nullopt;
    });
    if (refusal) return fail(*refusal);
    if (!child) return ok_status();

    // The kill goes through the process's pidfd and a process that has already
    // ended counts as killed, so it fails only where the system refuses to
    // signal our own child, which does not happen in practice: the status
    // "stop_failed" that a failure leads to is kept for completeness.
    const std::uint32_t pid = child->pid();
    Status killed = child->kill();
    child.reset();
    if (killed) return ok_status();
    std::string message = "Arresto llama-server non confermato (PID " + std::to_string(pid) + "): " + killed.error();
    runtime.with([&](ProcessState& s) {
        if (s.stopping_pid != pid) return;
        s.stop_error = message;
        s.last_error = message;
    });
    return fail(message);
}

Result<RuntimeSnapshot> stop_managed_runtime(AppHandle& app) {
    Status stopped = stop_owned_runtime(app);
    if (!stopped) return std::move(stopped).take_error();
    auto& runtime = app.state().get<ManagedRuntime>();
    const auto& t = runtime.timings();
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        RuntimeSnapshot s = snapshot(runtime);
        if (s.status == "stopped") return s;
        if (s.status == "stop_failed") return fail("Arresto del runtime non confermato");
        if (std::chrono::steady_clock::now() - started >= t.stop_limit)
            return fail("Timeout: terminazione llama-server non confermata");
        std::this_thread::sleep_for(t.stop_poll_interval);
    }
}

Status stop_runtime_at_exit(AppHandle& app) {
    app.state().get<ManagedRuntime>().with([](ProcessState& s) { s.exiting = true; });
    return stop_owned_runtime(app);
}

}  // namespace tamsel::model_runtime

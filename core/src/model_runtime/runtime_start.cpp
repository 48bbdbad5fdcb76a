/*
 * Starts the managed server for one verified model. start_managed_runtime first claims the
 * `starting` flag under the runtime's lock, which refuses a second start or one during a pending
 * stop. It then verifies the model and runs launch, which checks the path, waits for the port,
 * finds the program and spawns it. Last, it moves the child, alias and model into the shared state
 * in one locked step, unless exit began meanwhile, and hands the process events to a monitor task.
 * StartingGuard clears `starting` on every earlier way out.
 */
#include "model_runtime/runtime_start.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "model_manager/model_status.h"
#include "model_runtime/runtime_monitor.h"
#include "process/child_process.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tamsel::model_runtime {
namespace {

// What a successful verification hands to the launch.
struct ChosenModel {
    std::string id;
    std::string name;
    std::string path;
};

// Armed on construction; dismiss is called just before the final state update, so that update
// clears `starting` itself in the same lock that stores the child.
class StartingGuard {
public:
    explicit StartingGuard(ManagedRuntime& runtime) : runtime_(runtime) {}
    ~StartingGuard() {
        if (armed_) runtime_.with([](ProcessState& s) { s.starting = false; });
    }
    StartingGuard(const StartingGuard&) = delete;
    StartingGuard& operator=(const StartingGuard&) = delete;
    void dismiss() { armed_ = false; }

private:
    ManagedRuntime& runtime_;
    bool armed_ = true;
};

// Binds and listens on the managed host and port, then closes at once; a socket that cannot be
// created also counts as not free, so the probe keeps waiting.
bool managed_port_free() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A port left in TIME_WAIT by a killed server is free to take.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kManagedPort);
    ::inet_pton(AF_INET, kManagedHost, &addr.sin_addr);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

// The launch, step by step; any failure is the start's answer.
Result<SpawnedProcess> launch(AppHandle& app, ManagedRuntime& runtime, const ChosenModel& model,
                              const std::string& alias) {
    if (!is_valid_utf8(model.path)) return fail("Percorso modello non valido");
    Status port = probe_managed_port(runtime.timings());
    if (!port) return std::move(port).take_error();
    auto program = app.processes().beside_executable(kServerProgram);
    if (!program) return std::move(program).take_error();
    const std::vector<std::string> args = {"-m",     model.path,   "-c",     "4096",
                                           "--host", kManagedHost, "--port", std::to_string(kManagedPort),
                                           "--alias", alias};
    // An application that is ending starts nothing more.
    if (runtime.with([](ProcessState& s) { return s.exiting; })) return fail("Applicazione in chiusura");
    auto spawned = app.processes().spawn(*program, args);
    if (!spawned) return fail("Impossibile avviare llama-server: " + spawned.error());
    return spawned;
}

}  // namespace

std::string new_server_alias() { return kAliasPrefix + new_uuid_v4(); }

// Tests before it checks the deadline, so even a zero limit tries once; with a 2 s limit and a 250
// ms interval, about nine tries happen before the failure.
Status probe_managed_port(const RuntimeTimings& timings) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (managed_port_free()) return ok_status();
        if (std::chrono::steady_clock::now() - started >= timings.port_probe_limit)
            return fail("Porta " + std::to_string(kManagedPort) + " già occupata");
        std::this_thread::sleep_for(timings.port_probe_interval);
    }
}

Result<RuntimeSnapshot> start_managed_runtime(AppHandle& app, const std::string& model_id) {
    auto& runtime = app.state().get<ManagedRuntime>();
    // A pending stop refuses with its recorded error, if any; the earlier run's errors, alias and
    // model are cleared only once the start is accepted.
    std::optional<std::string> refusal = runtime.with([](ProcessState& s) -> std::optional<std::string> {
        if (s.stopping_pid) return s.stop_error.value_or("Arresto del runtime precedente non ancora confermato");
        if (s.starting || s.child) return std::string("Motore già avviato o in avvio");
        s.last_error.reset();
        s.expected_alias.reset();
        s.verified_model_id.reset();
        s.verified_model_name.reset();
        s.starting = true;
        return std::nullopt;
    });
    if (refusal) return fail(*refusal);
    // Every way out before the outcome is recorded, an exception included,
    // clears `starting`: nothing else is stored then.
    StartingGuard starting(runtime);

    auto verified = model_manager::verified_model(app, model_id);
    if (!verified) return std::move(verified).take_error();
    // The id, name and path are taken out of the verification result so that the launch and the
    // later state update use only these strings.
    ChosenModel model{std::string(verified->item->id), std::string(verified->item->name), verified->path.native()};
    const std::string alias = new_server_alias();
    auto spawned = launch(app, runtime, model, alias);
    if (!spawned) return std::move(spawned).take_error();

    // Read while the local handle still exists; the monitor task gets it alongside the events.
    const std::uint32_t pid = spawned->child->pid();
    starting.dismiss();
    bool kept = runtime.with([&](ProcessState& s) {
        s.starting = false;
        // stop_runtime_at_exit sets `exiting` but is refused while `starting` is true, so the
        // process just spawned would be left running unless it is killed here.
        if (s.exiting) return false;
        s.child = spawned->child;
        s.expected_alias = alias;
        s.verified_model_id = model.id;
        s.verified_model_name = model.name;
        return true;
    });
    if (!kept) {
        // The exit hook ran during the launch and could not see this process.
        Status ignored = spawned->child->kill();
        (void)ignored;
        return fail("Applicazione in chiusura");
    }
    // After this the state's copy is the only handle, so a stop that moves it out controls the
    // process alone.
    spawned->child.reset();  // the state holds the only handle
    app.spawn(TaskLane::monitor, [&app, events = spawned->events, pid] { monitor_runtime_events(app, events, pid); });
    return snapshot(runtime);
}

}  // namespace tamsel::model_runtime

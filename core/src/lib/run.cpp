/*
 * Starts the application. run registers the managed model runtime, six shell components and the
 * command dispatcher on a shell builder. It then builds the application context from the embedded
 * assets on a separate thread, builds the app from that context and hands control to its event
 * loop. Every start-up failure goes through startup_failure, which writes the message to stderr
 * and ends the process at once with status 101.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "config/app_context.h"
#include "config/asset_table.h"
#include "lib/dispatcher.h"
#include "lib/exit_hook.h"
#include "model_runtime/managed_runtime.h"
#include "tamsel/shell.h"

namespace tamsel {
namespace {

// The exit status of every start-up failure reported through startup_failure.
constexpr int kStartupFailure = 101;
// The stack size given to the context-building thread: 8 * 1024 * 1024 = 8388608 bytes.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// _Exit runs no destructors and no atexit handlers, so stderr is flushed by hand first to keep the
// message.
[[noreturn]] void startup_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailure);
}

// Shared between construct_context and its thread. The thread fills either context or failure, and
// context stays empty when the build threw.
struct ContextJob {
    const AssetTable* assets;
    std::optional<AppContext> context;
    std::string failure;
};

// Every exception is caught here so that it never has to cross the pthread start routine;
// construct_context reads the outcome from the job after the join.
void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(*job->assets);
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it; the main thread does nothing meanwhile.
AppContext construct_context(const AssetTable& assets) {
    ContextJob job{&assets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create reports its error as its return value, not in errno, hence strerror(rc).
    if (rc != 0) startup_failure(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    // An empty context after the join means the build threw, and failure holds its message.
    if (!job.context)
        startup_failure("the generated application context failed during creation: " + job.failure);
    return std::move(*job.context);
}

}  // namespace

void run() {
    shell::Builder builder;
    builder.manage(std::make_shared<ManagedRuntime>());
    builder.component(shell::Component::dialog)
        .component(shell::Component::file_system)
        .component(shell::Component::scope_persistence)
        .component(shell::Component::http)
        .component(shell::Component::os_info)
        .component(shell::Component::process_launching);
    builder.invoke_handler(dispatch_command);

    AppContext context = construct_context(embedded_assets());

    auto app = std::move(builder).build(std::move(context));
    if (!app) startup_failure("error while building Tamsel: " + app.error());

    (*app)->run([](AppHandle& handle, const RunEvent& event) { on_run_event(handle, event); });
    std::abort();  // App::run ends the process itself
}

}  // namespace tamsel

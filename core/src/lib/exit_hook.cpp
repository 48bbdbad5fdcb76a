/*
 * On the exit run event, stops the managed model server and writes one line when that fails; other
 * events are ignored, and the short form writes to standard error.
 */
#include "lib/exit_hook.h"

#include <iostream>

#include "model_runtime/runtime_stop.h"

namespace tamsel {

void on_run_event(AppHandle& app, const RunEvent& event, std::ostream& err) {
    if (event.kind != RunEventKind::exit) return;
    Status stopped = model_runtime::stop_runtime_at_exit(app);
    if (!stopped) err << "Errore arresto llama-server: " << stopped.error() << '\n' << std::flush;
}

void on_run_event(AppHandle& app, const RunEvent& event) { on_run_event(app, event, std::cerr); }

}  // namespace tamsel

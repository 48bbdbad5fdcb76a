#pragma once
#include <iosfwd>

#include "lib/app_handle.h"
#include "lib/run_event.h"

namespace tamsel {

// The run-event callback: on the exit event it stops the managed model
// server that the core started, writing a line to `err` when that fails.
// Exit requests are never vetoed.
void on_run_event(AppHandle& app, const RunEvent& event, std::ostream& err);
void on_run_event(AppHandle& app, const RunEvent& event);

}  // namespace tamsel

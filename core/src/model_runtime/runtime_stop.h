#pragma once
// Ending the managed server: always a forced kill, never a request over HTTP.
#include "lib/app_handle.h"
#include "model_runtime/managed_runtime.h"
#include "util/result.h"

namespace tamsel::model_runtime {

// Kills the server process that the core holds and records the pending stop,
// without waiting for the process to end. Succeeds doing nothing when no
// process is held; refuses while a start runs or a stop is pending.
Status stop_owned_runtime(AppHandle& app);

// The stop command: stop_owned_runtime, then waits (bounded) until the
// monitor has confirmed the end; answers the "stopped" snapshot.
Result<RuntimeSnapshot> stop_managed_runtime(AppHandle& app);

// The exit hook's part: from now on no start leaves a server behind (a start
// that has not spawned yet does not spawn, one that has kills its process),
// then the held server is killed as by stop_owned_runtime.
Status stop_runtime_at_exit(AppHandle& app);

}  // namespace tamsel::model_runtime

#pragma once
// Starting the managed server for a verified catalogue model.
#include <functional>
#include <string>

#include "lib/app_handle.h"
#include "model_runtime/managed_runtime.h"
#include "util/result.h"

namespace tamsel::model_runtime {

inline constexpr const char* kServerProgram = "llama-server";
inline constexpr const char* kAliasPrefix = "tamsel-knowledge-";

// "tamsel-knowledge-" and a new random version-4 UUID.
std::string new_server_alias();

// Waits until 127.0.0.1:18080 can be bound (the listener is closed at once),
// for at most the port probe's limit.
Status probe_managed_port(const RuntimeTimings& timings);

// The start command: checks the state, verifies the model (catalogue, file,
// SHA-256), probes the port, launches llama-server under a new alias and
// hands its events to a monitor task. Answers the snapshot after the launch;
// it does not wait for the model to load.
Result<RuntimeSnapshot> start_managed_runtime(AppHandle& app, const std::string& model_id);

}  // namespace tamsel::model_runtime

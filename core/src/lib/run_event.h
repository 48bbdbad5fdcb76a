#pragma once

namespace tamsel {

// What the shell reports to the run callback; only `exit` is acted on.
enum class RunEventKind { ready, exit_requested, exit, window_event };

struct RunEvent {
    RunEventKind kind;
};

}  // namespace tamsel

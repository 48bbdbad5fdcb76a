#pragma once
// The lanes of the background worker pool. A lane is what a task may wait
// for; each lane has threads of its own, up to its cap, and queues what comes
// beyond it. So a lane full of long waits (a download, the 180 s readiness
// wait, the registry lock, an extractor run) holds up only later tasks of its
// own kind, never another lane's, and the number of threads stays bounded.
#include <array>
#include <cstddef>
#include <string_view>

namespace tamsel {

enum class TaskLane : std::size_t {
    general,     // the shell's small jobs (listings, the dialog's grants) and any task not named below
    file_read,   // whole text files read for the page (they wait for the read budget)
    download,    // model downloads (several gigabytes each)
    hashing,     // digests of model files (several gigabytes each)
    runtime,     // starting and stopping the model server (a start may wait for a stop for 15 s)
    readiness,   // waiting for the model server to answer (up to 180 s)
    knowledge,   // registry, binding and text-cache work (the registry lock waits without a limit)
    extraction,  // extractor runs for the knowledge scan (up to 120 s each)
    preview,     // extractor runs for page previews, which a user waits for
    monitor,     // one long-lived task per started model server
};

inline constexpr std::size_t kTaskLaneCount = 10;

struct TaskLaneSize {
    std::string_view name;
    std::size_t threads;  // at most this many at once; more tasks wait in the lane's queue
};

inline constexpr std::array<TaskLaneSize, kTaskLaneCount> kTaskLanes{{
    {"general", 8},
    {"file_read", 4},
    {"download", 2},
    {"hashing", 2},
    {"runtime", 4},
    {"readiness", 4},
    {"knowledge", 4},
    {"extraction", 4},
    {"preview", 2},
    {"monitor", 4},
}};

constexpr const TaskLaneSize& task_lane(TaskLane lane) { return kTaskLanes[static_cast<std::size_t>(lane)]; }

}  // namespace tamsel

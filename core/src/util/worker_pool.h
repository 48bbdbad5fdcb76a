#pragma once
// A bounded pool of worker threads in separate lanes. Each lane has its own
// queue and at most its own number of threads, started when work comes and
// ended after a while without work; tasks of one lane run side by side,
// unordered. Threads are detached: nothing ever waits for a task, so a task
// stalled on a transfer cannot hold up the pool's owner or the end of the
// process. Thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tamsel {

class WorkerPool {
public:
    struct Lane {
        std::string name;     // in reports of failed tasks
        std::size_t threads;  // the cap, at least one
    };

    explicit WorkerPool(std::vector<Lane> lanes,
                        std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
    // Stops taking tasks and lets idle threads end; returns at once. Tasks that
    // run finish on their threads; queued ones are dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` on lane `lane`; it runs as soon as the lane has a thread
    // for it. A task that throws is reported on standard error. Refused (the
    // task is dropped, releasing what it holds) for an unknown lane, after the
    // pool's end, or when the lane has no thread and none can be started.
    bool submit(std::size_t lane, std::function<void()> task);

    // The lane's live threads and tasks that wait, for tests and reports.
    std::size_t threads(std::size_t lane) const;
    std::size_t queued(std::size_t lane) const;

private:
    struct LaneState;
    // One worker: takes the lane's tasks until the lane has had none for the
    // idle time, or the pool ends. It holds the lane's state, which so
    // outlives the pool while the worker runs.
    static void work(std::shared_ptr<LaneState> lane);

    std::vector<std::shared_ptr<LaneState>> lanes_;
};

}  // namespace tamsel

/*
 * ProcessEvents is a queue guarded by one mutex: push appends and wakes all waiters, close marks
 * the end. Receivers still get events queued before close, then nothing; pushes after close are
 * dropped.
 */
#include "process/child_process.h"

namespace tamsel {

std::optional<ProcessEvent> ProcessEvents::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    ProcessEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

std::optional<ProcessEvent> ProcessEvents::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Nothing when the limit passes with the queue empty, and nothing when the source is closed
    // and empty.
    if (!ready_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; }) || queue_.empty())
        return std::nullopt;
    ProcessEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

void ProcessEvents::push(ProcessEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(event));
    }
    ready_.notify_all();
}

void ProcessEvents::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

}  // namespace tamsel

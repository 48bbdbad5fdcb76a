#include "util/worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tamsel {

struct WorkerPool::LaneState {
    std::string name;
    std::size_t cap = 1;
    std::chrono::milliseconds idle_exit;

    std::mutex mutex;
    std::condition_variable work;  // a task was queued, or the pool ends
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;  // live
    std::size_t idle = 0;     // live and waiting for work
    bool closed = false;
};

namespace {

void run_reporting(const std::string& lane, std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamsel: a background task (%s) failed: %s\n", lane.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "tamsel: a background task (%s) failed\n", lane.c_str());
    }
}

}  // namespace

void WorkerPool::work(std::shared_ptr<LaneState> lane_ptr) {
    auto& lane = *lane_ptr;
    std::unique_lock lock(lane.mutex);
    for (;;) {
        ++lane.idle;
        bool has_work = lane.work.wait_for(lock, lane.idle_exit, [&] { return lane.closed || !lane.queue.empty(); });
        --lane.idle;
        if (!has_work || lane.closed) break;
        std::function<void()> task = std::move(lane.queue.front());
        lane.queue.pop_front();
        lock.unlock();
        run_reporting(lane.name, task);
        task = nullptr;  // what the task holds goes before the thread waits again
        lock.lock();
    }
    --lane.threads;
}

WorkerPool::WorkerPool(std::vector<Lane> lanes, std::chrono::milliseconds idle_exit) {
    for (auto& l : lanes) {
        auto state = std::make_shared<LaneState>();
        state->name = std::move(l.name);
        state->cap = l.threads > 0 ? l.threads : 1;
        state->idle_exit = idle_exit;
        lanes_.push_back(std::move(state));
    }
}

WorkerPool::~WorkerPool() {
    for (auto& lane : lanes_) {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(lane->mutex);
            lane->closed = true;
            dropped.swap(lane->queue);
        }
        lane->work.notify_all();
        // `dropped` goes here, outside the lock.
    }
}

bool WorkerPool::submit(std::size_t index, std::function<void()> task) {
    if (index >= lanes_.size() || !task) return false;
    const std::shared_ptr<LaneState>& lane = lanes_[index];
    {
        std::lock_guard lock(lane->mutex);
        if (lane->closed) return false;
        lane->queue.push_back(std::move(task));
        // A waiting thread takes it, or the next thread of the lane to be
        // free once the lane is at its cap; else a new thread is counted in.
        const bool waiting_thread = lane->idle >= lane->queue.size();
        if (waiting_thread || lane->threads >= lane->cap) {
            if (waiting_thread) lane->work.notify_one();
            return true;
        }
        ++lane->threads;
    }
    try {
        std::thread(&WorkerPool::work, lane).detach();
        return true;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tamsel: cannot start a background task (%s): %s\n", lane->name.c_str(), e.what());
    }
    // No new thread: with none left in the lane, nothing queued could run.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(lane->mutex);
        if (--lane->threads == 0) dropped.swap(lane->queue);
    }
    return dropped.empty();  // what is dropped goes here, outside the lock
}

std::size_t WorkerPool::threads(std::size_t index) const {
    if (index >= lanes_.size()) return 0;
    std::lock_guard lock(lanes_[index]->mutex);
    return lanes_[index]->threads;
}

std::size_t WorkerPool::queued(std::size_t index) const {
    if (index >= lanes_.size()) return 0;
    std::lock_guard lock(lanes_[index]->mutex);
    return lanes_[index]->queue.size();
}

}  // namespace tamsel

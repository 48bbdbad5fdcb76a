#pragma once
// A headless application handle for the core's tests: background tasks run on
// threads the test can wait for (whatever their lane, which is recorded), and
// answers are recorded.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_handle.h"
#include "lib/command.h"
#include "process/child_process.h"

namespace tamsel::testing {

class RecordingResolver : public Resolver {
public:
    void resolve(std::string compact_json) override { set(true, std::move(compact_json)); }
    void reject(std::string error) override { set(false, std::move(error)); }

    // Waits (bounded) for the answer; false when none came.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return answers_ > 0; });
    }
    int answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    bool ok() {
        std::lock_guard lock(mutex_);
        return ok_;
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    void set(bool ok, std::string text) {
        {
            std::lock_guard lock(mutex_);
            ++answers_;
            ok_ = ok;
            text_ = std::move(text);
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int answers_ = 0;
    bool ok_ = false;
    std::string text_;
};

// Records the addresses it is asked to open and answers with `error`.
class FakeOpener : public Opener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> error;
    void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) override {
        opened.push_back(url);
        done(error);
    }
};

class NullEvents : public EventEmitter {
public:
    std::vector<std::pair<std::string, std::string>> sent;
    void emit_all(const std::string& event, const std::string& payload) override { sent.emplace_back(event, payload); }
};

class TestApp : public AppHandle {
public:
    SharedState shared;
    AppDirs app_dirs;
    FakeOpener fake_opener;
    NullEvents null_events;
    // What processes() answers; the system's launcher when null.
    ProcessLauncher* launcher = nullptr;

    ~TestApp() override { join_tasks(); }

    SharedState& state() override { return shared; }
    const AppDirs& dirs() const override { return app_dirs; }
    Opener& opener() override { return fake_opener; }
    EventEmitter& events() override { return null_events; }
    void spawn(std::function<void()> task) override { spawn(TaskLane::general, std::move(task)); }
    void spawn(TaskLane lane, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        ++spawned_;
        lanes_.push_back(lane);
        threads_.emplace_back(std::move(task));
    }
    void on_main(std::function<void()> fn) override { fn(); }
    ProcessLauncher& processes() override { return launcher ? *launcher : AppHandle::processes(); }

    void join_tasks() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    std::size_t spawned() {
        std::lock_guard lock(mutex_);
        return spawned_;
    }
    // The lane of each task, in the order they were spawned.
    std::vector<TaskLane> lanes() {
        std::lock_guard lock(mutex_);
        return lanes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<TaskLane> lanes_;
    std::size_t spawned_ = 0;
};

}  // namespace tamsel::testing

#pragma once
// What the core needs of the platform, as small interfaces of its own, so that
// the core's logic and its tests never depend on the GTK shell.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/shared_state.h"
#include "lib/task_lanes.h"

namespace tamsel {

class ProcessLauncher;

// The application's own per-user directories.
struct AppDirs {
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path local_data;
    std::filesystem::path cache;
    std::filesystem::path log;
};

// Opens an address with the system's default handler. `done` receives the
// opener's error text, or nothing on success; it is called once, on the main
// thread, after the system's opener has finished.
class Opener {
public:
    virtual ~Opener() = default;
    virtual void open_url(const std::string& url, std::function<void(std::optional<std::string> error)> done) = 0;
};

// Sends an event with a JSON payload to every window of the page.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit_all(const std::string& event, const std::string& json_payload) = 0;
};

// The application handle given to commands and to the exit hook.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual SharedState& state() = 0;
    virtual const AppDirs& dirs() const = 0;
    virtual Opener& opener() = 0;
    virtual EventEmitter& events() = 0;
    // Runs `task` off the main thread on the general lane of the worker pool
    // (task_lanes.h); tasks run side by side, unordered.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs `task` off the main thread on `lane`: a task that may wait long
    // names what it waits for, so that it holds up only tasks of its kind.
    virtual void spawn(TaskLane lane, std::function<void()> task) { spawn(std::move(task)); }
    // Queues `fn` to run on the main thread; queued functions run in order.
    virtual void on_main(std::function<void()> fn) = 0;
    // Starts programs; by default the system's launcher, which finds them
    // beside the application's executable.
    virtual ProcessLauncher& processes();
};

}  // namespace tamsel

#pragma once
// The application handle the shell gives to commands and the exit hook.
#include <functional>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "util/worker_pool.h"

namespace tamsel::shell {

struct ShellRuntime;

// Opens addresses with the system's default handler through GIO, waiting for
// the launch to finish; the launch's error text is the failure.
class SystemOpener final : public Opener {
public:
    explicit SystemOpener(bool automation) : automation_(automation) {}
    void open_url(const std::string& url, std::function<void(std::optional<std::string> error)> done) override;

private:
    void start(const std::string& url, std::function<void(std::optional<std::string>)> done) const;
    bool automation_;
};

class PageEvents final : public EventEmitter {
public:
    explicit PageEvents(ShellRuntime& rt) : rt_(rt) {}
    void emit_all(const std::string& event, const std::string& json_payload) override;

private:
    ShellRuntime& rt_;
};

class ShellAppHandle final : public AppHandle {
public:
    explicit ShellAppHandle(ShellRuntime& rt);
    SharedState& state() override;
    const AppDirs& dirs() const override;
    Opener& opener() override { return opener_; }
    EventEmitter& events() override { return events_; }
    void spawn(std::function<void()> task) override;
    void spawn(TaskLane lane, std::function<void()> task) override;
    void on_main(std::function<void()> fn) override;

private:
    ShellRuntime& rt_;
    SystemOpener opener_;
    PageEvents events_;
    // Never destroyed (the process ends without unwinding): a task stalled on
    // a transfer is not waited for at exit.
    WorkerPool pool_;
};

}  // namespace tamsel::shell

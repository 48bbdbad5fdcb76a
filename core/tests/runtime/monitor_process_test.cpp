// The monitor with small real programs in the server's place: their output
// and end pass through the system launcher as a server's would.
#include <gtest/gtest.h>

#include "model_runtime/managed_runtime.h"
#include "model_runtime/runtime_monitor.h"
#include "model_runtime/runtime_stop.h"
#include "process/system_launcher.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

class RuntimeMonitorProcess : public ::testing::Test {
protected:
    testing::TestApp app;
    // SetUp registers this runtime in app.shared, where the monitor and the status functions look
    // for it.
    std::shared_ptr<ManagedRuntime> runtime = std::make_shared<ManagedRuntime>();
    void SetUp() override { app.shared.manage(runtime); }

    // Starts `script` as the held server, watched by its monitor.
    std::uint32_t serve(const std::string& script) {
        // The shell runs script as the held server under a fixed alias and model, and a task runs
        // the monitor on its events; join_tasks returns once the script ends and the monitor has
        // recorded it.
        auto spawned = system_launcher().spawn("/bin/sh", {"-c", script});
        if (!spawned) throw std::runtime_error(spawned.error());
        const std::uint32_t pid = spawned->child->pid();
        runtime->with([&](ProcessState& s) {
            s.child = spawned->child;
            s.expected_alias = "tamsel-knowledge-x";
            s.verified_model_id = "m";
            s.verified_model_name = "M";
        });
        // The events and pid are captured by value, so the task stays valid after serve returns.
        app.spawn([this, events = spawned->events, pid] { model_runtime::monitor_runtime_events(app, events, pid); });
        return pid;
    }
    std::optional<std::string> last_error() {
        return runtime->with([](ProcessState& s) { return s.last_error; });
    }
};

// Lines from stdout and stderr are kept in order, exit 0 with no output has no Log part, and the
// killed script keeps only its last four lines, c, d, e and the unterminated half, with the
// carriage returns dropped.
TEST_F(RuntimeMonitorProcess, OwnEndIsReportedWithTheLastLinesInOrder) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"echo 'loading model'; echo 'error: bad magic' >&2; exit 1",
         "llama-server terminato: code=Some(1), signal=None. Log: loading model | error: bad magic"},
        {"exit 0", "llama-server terminato: code=Some(0), signal=None"},
        {"printf 'a\\r\\n\\r\\n  b  \\r\\nc\\r\\nd\\r\\ne\\r\\n'; printf 'half'; kill -9 $$",
         "llama-server terminato: code=None, signal=Some(9). Log: c | d | e | half"},
    };
    for (const auto& c : cases) {
        serve(c.script);
        app.join_tasks();
        EXPECT_EQ(last_error(), c.expected);
        EXPECT_EQ(model_runtime::get_managed_runtime_status(app).status, "stopped");
    }
}

TEST_F(RuntimeMonitorProcess, AKilledServerIsConfirmedStopped) {
    std::uint32_t pid = serve("echo ready; exec sleep 30");
    // The stop only kills: the pid stays until the monitor confirms the end, after which the
    // status is stopped, the alias cleared and no error recorded.
    ASSERT_TRUE(model_runtime::stop_owned_runtime(app));
    EXPECT_EQ(model_runtime::get_managed_runtime_status(app).pid, pid);
    app.join_tasks();
    auto s = model_runtime::get_managed_runtime_status(app);
    EXPECT_EQ(s.status, "stopped");
    EXPECT_EQ(s.expected_alias, std::nullopt);
    EXPECT_EQ(last_error(), std::nullopt);
}

}  // namespace
}  // namespace tamsel

/*
 * Tests for the runtime monitor. RecentOutput keeps the last lines a llama-server child printed,
 * and end_reason words how the child ended. monitor_runtime_events updates the shared ProcessState
 * when a child ends. The fixture registers one ManagedRuntime with a TestApp, and hold plants a
 * FakeChild with an alias and verified model fields. run then closes the event queue and calls the
 * monitor on the test thread, so the monitor consumes every pushed event before the checks read
 * the state through with and the status snapshot.
 */
#include "model_runtime/runtime_monitor.h"

#include <gtest/gtest.h>

#include "model_runtime/managed_runtime.h"
#include "support/fake_child.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

using model_runtime::RecentOutput;
using testing::FakeChild;

// Copies the kept lines into a vector so EXPECT_EQ can compare and print the whole list at once.
std::vector<std::string> lines_of(const RecentOutput& r) { return {r.lines().begin(), r.lines().end()}; }

TEST(RuntimeMonitorOutput, KeepsTheLastFourTrimmedNonEmptyLines) {
    // events are fed one by one in order, and lines is the full list expected afterwards, oldest
    // first.
    struct Case {
        const char* name;
        std::vector<std::string> events;  // "!" first: an error notice
        std::vector<std::string> lines;
    };
    // e500 is longer than the 200-character cap. accented holds 300 two-byte characters (600
    // bytes), so a cap counted in characters keeps 200 of them, which is 400 bytes, hence
    // substr(0, 400).
    const std::string e500(500, 'e');
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";  // "é"
    const Case cases[] = {
        {"six CRLF lines, an empty one, a padded letter",
         {"alpha\r\n\r\n   b   \r\ngamma\r\ndelta\r\nepsilon\r\n"},
         {"b", "gamma", "delta", "epsilon"}},
        {"lines across events, a last one without line feed", {"one\ntwo", "\nthree"}, {"one", "two", "three"}},
        {"a lone CR stays inside, trimmed at the ends", {"a\rb\n\rc\r"}, {"a\rb", "c"}},
        {"Unicode blanks trimmed", {"\xE3\x80\x80 x \xC2\xA0\n"}, {"x"}},
        {"200 characters, not bytes", {e500 + "\n" + accented}, {std::string(200, 'e'), accented.substr(0, 400)}},
        {"invalid UTF-8 replaced", {"ok \xFF\xFE!\n"}, {"ok \xEF\xBF\xBD\xEF\xBF\xBD!"}},
        {"notices kept as they are, even empty", {"!", "! spaced \n notice", "line\n"}, {"", " spaced \n notice", "line"}},
        {"only blank output", {"\n \r\n\t\n"}, {}},
    };
    // Each case gets a fresh RecentOutput, so kept lines never carry over from one case to the
    // next.
    for (const Case& c : cases) {
        RecentOutput r;
        for (const std::string& e : c.events) {
            // An event starting with "!" goes to add_notice with the mark stripped. A lone "!"
            // therefore gives an empty notice, which the table expects to be kept as "".
            if (!e.empty() && e[0] == '!') r.add_notice(std::string_view(e).substr(1));
            else r.add_output(e);
        }
        EXPECT_EQ(lines_of(r), c.lines) << c.name;
    }
}

// Each optional is written as Some(n) or None, in the order code then signal.
TEST(RuntimeMonitorOutput, EndReasonWritesPresentAndAbsentNumbers) {
    EXPECT_EQ(model_runtime::end_reason(1, std::nullopt), "code=Some(1), signal=None");
    EXPECT_EQ(model_runtime::end_reason(std::nullopt, 9), "code=None, signal=Some(9)");
    EXPECT_EQ(model_runtime::end_reason(std::nullopt, std::nullopt), "code=None, signal=None");
}

// Each test gets its own app, runtime and event queue.
class RuntimeMonitor : public ::testing::Test {
protected:
    testing::TestApp app;
    std::shared_ptr<ManagedRuntime> runtime = std::make_shared<ManagedRuntime>();
    std::shared_ptr<ProcessEvents> events = std::make_shared<ProcessEvents>();
    // Registering the runtime is what lets both the monitor and get_managed_runtime_status find it
    // through app.
    void SetUp() override { app.shared.manage(runtime); }

    // Fills every field the monitor is expected to clear when the server with this pid ends.
    void hold(std::uint32_t pid) {
        runtime->with([&](ProcessState& s) {
            s.child = std::make_shared<FakeChild>(pid);
            s.expected_alias = "tamsel-knowledge-a";
            s.verified_model_id = "m";
            s.verified_model_name = "M";
        });
    }
    // The queue is closed first, so the monitor sees the queued events and then the end of the
    // channel.
    void run(std::uint32_t pid) {
        events->close();
        model_runtime::monitor_runtime_events(app, events, pid);
    }
};

// The stdout and stderr lines are joined with " | " after the end reason. The child, alias and
// verified model fields are all reset.
TEST_F(RuntimeMonitor, OwnEndOfAHeldServerIsRecordedWithItsLastLines) {
    hold(10);
    events->push({ProcessEvent::Kind::stdout_data, "loading\n", {}, {}});
    events->push({ProcessEvent::Kind::stderr_data, "bad magic\n", {}, {}});
    events->push({ProcessEvent::Kind::terminated, {}, 1, std::nullopt});
    run(10);
    runtime->with([](ProcessState& s) {
        EXPECT_EQ(s.last_error, "llama-server terminato: code=Some(1), signal=None. Log: loading | bad magic");
        EXPECT_FALSE(s.child);
        EXPECT_EQ(s.expected_alias, std::nullopt);
        EXPECT_EQ(s.verified_model_id, std::nullopt);
        EXPECT_EQ(s.verified_model_name, std::nullopt);
    });
    // With the child gone, the snapshot reports stopped and carries no pid.
    auto snap = model_runtime::get_managed_runtime_status(app);
    EXPECT_EQ(snap.status, "stopped");
    EXPECT_EQ(snap.pid, std::nullopt);
}

// A queue that closes without a terminated event still ends the held server. If a stop is already
// under way for the pid being watched, closure alone leaves the status at stopping.
TEST_F(RuntimeMonitor, ClosedEventsEndAHeldServerButConfirmNoStop) {
    hold(11);
    run(11);
    runtime->with([](ProcessState& s) { EXPECT_EQ(s.last_error, "llama-server terminato: canale eventi chiuso"); });

    runtime->with([](ProcessState& s) {
        s.stopping_pid = 12;
        s.expected_alias = "tamsel-knowledge-b";
    });
    // The first queue is already closed, so the second run needs a new one.
    events = std::make_shared<ProcessEvents>();
    run(12);
    EXPECT_EQ(model_runtime::get_managed_runtime_status(app).status, "stopping");
}

// The monitor watches pid 19 while the held child is pid 20, so its termination must leave the
// child, alias and error untouched.
TEST_F(RuntimeMonitor, AnOlderProcessLeavesANewerOneAlone) {
    hold(20);
    events->push({ProcessEvent::Kind::terminated, {}, std::nullopt, 9});
    run(19);
    runtime->with([](ProcessState& s) {
        EXPECT_TRUE(s.child);
        EXPECT_EQ(s.expected_alias, "tamsel-knowledge-a");
        EXPECT_EQ(s.last_error, std::nullopt);
    });
}

}  // namespace
}  // namespace tamsel

#include "model_runtime/managed_runtime.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "lib/exit_hook.h"
#include "model_runtime/runtime_monitor.h"
#include "model_runtime/runtime_stop.h"
#include "support/fake_child.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

using testing::FakeChild;

class ManagedRuntimeTest : public ::testing::Test {
protected:
    testing::TestApp app;
    std::shared_ptr<ManagedRuntime> runtime = std::make_shared<ManagedRuntime>(short_waits());
    static RuntimeTimings short_waits() {
        RuntimeTimings t;
        t.stop_poll_interval = std::chrono::milliseconds(5);
        t.stop_limit = std::chrono::milliseconds(200);
        return t;
    }
    void SetUp() override { app.shared.manage(runtime); }
    std::string exit_output() {
        std::ostringstream err;
        on_run_event(app, RunEvent{RunEventKind::exit}, err);
        return err.str();
    }
};

TEST_F(ManagedRuntimeTest, SnapshotStatusFollowsTheState) {
    auto child = std::make_shared<FakeChild>(42);
    struct Case {
        std::function<void(ProcessState&)> set;
        const char* status;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {[](auto&) {}, "stopped", std::nullopt},
        {[&](auto& f) { f.child = child; }, "process_started", 42},
        {[&](auto& f) { f.starting = true; f.child = child; }, "starting", 42},
        {[](auto& f) { f.stopping_pid = 7; }, "stopping", 7},
        {[](auto& f) { f.stopping_pid = 7; f.stop_error = "x"; }, "stop_failed", 7},
    };
    for (const Case& c : cases) {
        ProcessState f;
        c.set(f);
        RuntimeSnapshot s = model_runtime::snapshot_of(f);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.pid, c.pid);
        EXPECT_EQ(s.endpoint, "http://127.0.0.1:18080");
    }
}

TEST_F(ManagedRuntimeTest, SnapshotJsonHasItsKeysInOrderAndNeverThrows) {
    auto child = std::make_shared<FakeChild>(4294967295u);
    runtime->with([&](auto& f) {
        f.child = child;
        f.expected_alias = "tamsel-knowledge-0b7e";
        f.verified_model_id = "qwen3-4b-instruct-2507";
        f.verified_model_name = "Qwen \"3\" 4B";
        f.last_error = "not part of the snapshot";
    });
    EXPECT_EQ(model_runtime::get_managed_runtime_status(app).to_json(),
              R"({"status":"process_started","endpoint":"http://127.0.0.1:18080","pid":4294967295,)"
              R"("expectedAlias":"tamsel-knowledge-0b7e","verifiedModelId":"qwen3-4b-instruct-2507",)"
              R"("verifiedModelName":"Qwen \"3\" 4B"})");

    // A name that is not UTF-8 is written with a replacement character.
    runtime->with([](auto& f) { f.verified_model_name = std::string("Mod\xC3"); });
    std::string json;
    EXPECT_NO_THROW(json = model_runtime::get_managed_runtime_status(app).to_json());
    EXPECT_NE(json.find("\"verifiedModelName\":\"Mod\xEF\xBF\xBD\"}"), std::string::npos) << json;
}

TEST_F(ManagedRuntimeTest, ExitWithoutServerWritesNothing) {
    EXPECT_EQ(exit_output(), "");
    std::ostringstream err;
    for (auto kind : {RunEventKind::ready, RunEventKind::exit_requested, RunEventKind::window_event})
        on_run_event(app, RunEvent{kind}, err);
    EXPECT_EQ(err.str(), "");
}

TEST_F(ManagedRuntimeTest, ExitKillsTheOwnedServerOnceWithoutWaiting) {
    auto child = std::make_shared<FakeChild>(1234);
    runtime->with([&](auto& f) { f.child = child; f.expected_alias = "tamsel-knowledge-x"; });
    EXPECT_EQ(exit_output(), "");
    EXPECT_EQ(child->kills, 1);
    RuntimeSnapshot s = model_runtime::get_managed_runtime_status(app);
    EXPECT_EQ(s.status, "stopping");
    EXPECT_EQ(s.pid, 1234u);
}

TEST_F(ManagedRuntimeTest, ExitDuringStartReportsAndDoesNotKill) {
    auto child = std::make_shared<FakeChild>(5);
    runtime->with([&](auto& f) { f.starting = true; f.child = child; });
    EXPECT_EQ(exit_output(), "Errore arresto llama-server: Avvio del motore ancora in corso\n");
    EXPECT_EQ(child->kills, 0);
}

TEST_F(ManagedRuntimeTest, PendingStopReportsRecordedErrorOrDefault) {
    runtime->with([](auto& f) { f.stopping_pid = 9; });
    EXPECT_EQ(exit_output(), "Errore arresto llama-server: Arresto del runtime già in corso\n");
    runtime->with([](auto& f) { f.stop_error = "Arresto llama-server non confermato (PID 9): boom"; });
    EXPECT_EQ(exit_output(), "Errore arresto llama-server: Arresto llama-server non confermato (PID 9): boom\n");
}

TEST_F(ManagedRuntimeTest, FailedKillIsRecordedAsStopAndLastError) {
    auto child = std::make_shared<FakeChild>(77, fail("Operation not permitted"));
    runtime->with([&](auto& f) { f.child = child; });
    Status s = model_runtime::stop_owned_runtime(app);
    ASSERT_FALSE(s);
    const std::string expected = "Arresto llama-server non confermato (PID 77): Operation not permitted";
    EXPECT_EQ(s.error(), expected);
    runtime->with([&](auto& f) {
        EXPECT_EQ(f.stop_error, expected);
        EXPECT_EQ(f.last_error, expected);
        EXPECT_EQ(f.stopping_pid, 77u);
        EXPECT_FALSE(f.child);
    });
    EXPECT_EQ(model_runtime::get_managed_runtime_status(app).status, "stop_failed");
    // the next exit reports the recorded error and kills nothing more
    EXPECT_EQ(exit_output(), "Errore arresto llama-server: " + expected + "\n");
    EXPECT_EQ(child->kills, 1);
}

TEST_F(ManagedRuntimeTest, RunningProcessMatchesOnlyTheHeldPidAndExactAlias) {
    const std::string alias = "tamsel-knowledge-0b7e2c4a-1111-4222-8333-444455556666";
    EXPECT_FALSE(model_runtime::running_process_matches(app, 42, alias));  // nothing held
    runtime->with([&](auto& f) { f.child = std::make_shared<FakeChild>(42); f.expected_alias = alias; });
    EXPECT_TRUE(model_runtime::running_process_matches(app, 42, alias));
    EXPECT_FALSE(model_runtime::running_process_matches(app, 43, alias));
    for (std::string other : {alias.substr(0, alias.size() - 1), alias + " ", std::string("TAMSEL") + alias.substr(6),
                              alias.substr(0, alias.size() - 1) + "7", std::string()})
        EXPECT_FALSE(model_runtime::running_process_matches(app, 42, other)) << other;
    runtime->with([](auto& f) { f.expected_alias.reset(); });
    EXPECT_FALSE(model_runtime::running_process_matches(app, 42, alias));
}

TEST_F(ManagedRuntimeTest, StopCommandWithoutServerAnswersStoppedAtOnce) {
    auto stopped = model_runtime::stop_managed_runtime(app);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->status, "stopped");
    EXPECT_EQ(stopped->pid, std::nullopt);

    runtime->with([](auto& f) { f.starting = true; });
    auto refused = model_runtime::stop_managed_runtime(app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Avvio del motore ancora in corso");
}

TEST_F(ManagedRuntimeTest, UnconfirmedStopTimesOutAndStaysStoppingWithTheServersFields) {
    auto child = std::make_shared<FakeChild>(321);
    runtime->with([&](auto& f) {
        f.child = child;
        f.expected_alias = "tamsel-knowledge-a";
        f.verified_model_id = "m";
        f.verified_model_name = "M";
    });
    auto timed_out = model_runtime::stop_managed_runtime(app);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Timeout: terminazione llama-server non confermata");
    RuntimeSnapshot s = model_runtime::get_managed_runtime_status(app);
    EXPECT_EQ(s.status, "stopping");
    EXPECT_EQ(s.pid, 321u);
    EXPECT_EQ(s.expected_alias, "tamsel-knowledge-a");
    EXPECT_EQ(s.verified_model_name, "M");
    auto again = model_runtime::stop_managed_runtime(app);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Arresto del runtime già in corso");
    EXPECT_EQ(child->kills, 1);
}

TEST_F(ManagedRuntimeTest, StopCommandReturnsOnceTheMonitorConfirmsTheEnd) {
    auto events = std::make_shared<ProcessEvents>();
    runtime->with([](auto& f) { f.child = std::make_shared<FakeChild>(55); f.expected_alias = "tamsel-knowledge-b"; });
    std::thread monitor([&] { model_runtime::monitor_runtime_events(app, events, 55); });
    std::thread confirm([&] {
        // the end arrives once the kill has been recorded
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (model_runtime::get_managed_runtime_status(app).status != "stopping" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        events->push({ProcessEvent::Kind::stderr_data, "killed\n", {}, {}});
        events->push({ProcessEvent::Kind::terminated, {}, std::nullopt, 9});
        events->close();
    });
    auto stopped = model_runtime::stop_managed_runtime(app);
    confirm.join();
    monitor.join();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->to_json(),
              R"({"status":"stopped","endpoint":"http://127.0.0.1:18080","pid":null,"expectedAlias":null,)"
              R"("verifiedModelId":null,"verifiedModelName":null})");
    runtime->with([](auto& f) {
        EXPECT_EQ(f.last_error, std::nullopt);
        EXPECT_EQ(f.stop_error, std::nullopt);
    });
}

}  // namespace
}  // namespace tamsel

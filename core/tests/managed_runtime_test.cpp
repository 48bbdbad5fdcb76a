#include "model_runtime/managed_runtime.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/exit_hook.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

class FakeChild : public ChildProcess {
public:
    explicit FakeChild(std::uint32_t pid, Status result = ok_status()) : pid_(pid), result_(std::move(result)) {}
    std::uint32_t pid() const override { return pid_; }
    Status kill() override {
        ++kills;
        return result_;
    }
    int kills = 0;

private:
    std::uint32_t pid_;
    Status result_;
};

class ManagedRuntimeTest : public ::testing::Test {
protected:
    testing::TestApp app;
    std::shared_ptr<ManagedRuntime> runtime = std::make_shared<ManagedRuntime>();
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
        std::function<void(ManagedRuntimeFields&)> set;
        const char* status;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {[](auto&) {}, "stopped", std::nullopt},
        {[&](auto& f) { f.child = child; }, "process_started", 42},
        {[&](auto& f) { f.starting = true; f.child = child; }, "starting", 42},
        {[](auto& f) { f.pending_stop_pid = 7; }, "stopping", 7},
        {[](auto& f) { f.pending_stop_pid = 7; f.stop_error = "x"; }, "stop_failed", 7},
    };
    for (const Case& c : cases) {
        ManagedRuntimeFields f;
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
    runtime->with([](auto& f) { f.pending_stop_pid = 9; });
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
        EXPECT_EQ(f.pending_stop_pid, 77u);
        EXPECT_FALSE(f.child);
    });
    EXPECT_EQ(model_runtime::get_managed_runtime_status(app).status, "stop_failed");
    // the next exit reports the recorded error and kills nothing more
    EXPECT_EQ(exit_output(), "Errore arresto llama-server: " + expected + "\n");
    EXPECT_EQ(child->kills, 1);
}

}  // namespace
}  // namespace tamsel

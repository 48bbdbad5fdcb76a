// The start's checks and failure paths (the real server's runs are in
// llama_server_test.cpp). The port probe binds the real port 18080, which
// main.cpp makes private to each test process.
#include "model_runtime/runtime_start.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/exit_hook.h"
#include "model_runtime/runtime_stop.h"
#include "process/system_launcher.h"
#include "support/fake_child.h"
#include "support/temp_tree.h"
#include "support/test_app.h"
#include "test_catalogue.h"

namespace tamsel {
namespace {

using testing::FakeChild;

// Resolves like the system's launcher; spawning runs the test's function.
class ScriptedLauncher : public ProcessLauncher {
public:
    // Every test that lets a start reach spawn must set this first; calling an empty std::function
    // throws.
    std::function<Result<SpawnedProcess>()> on_spawn;
    // Arguments of the most recent spawn, kept for the test to inspect.
    std::vector<std::string> args;
    // Always succeeds without looking at any file, so with this launcher a start can only fail at
    // or after spawning.
    Result<std::filesystem::path> beside_executable(std::string_view name) override {
        return std::filesystem::path("/opt/app") / std::string(name);
    }
    Result<SpawnedProcess> spawn(const std::filesystem::path&, const std::vector<std::string>& a) override {
        args = a;
        return on_spawn();
    }
};

// SetUp points the local data at the shared test data, which also installs the test catalogue, and
// registers runtime with the app before any start.
class RuntimeStart : public ::testing::Test {
protected:
    testing::TestApp app;
    std::shared_ptr<ManagedRuntime> runtime = std::make_shared<ManagedRuntime>();
    ScriptedLauncher launcher;

    void SetUp() override {
        app.app_dirs.local_data = testing::test_model_data();
        app.shared.manage(runtime);
    }
    void expect_refused(const char* model, const std::string& error) {
        auto started = model_runtime::start_managed_runtime(app, model);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), error);
    }
    // A failed start must leave no trace: status "stopped", starting cleared, and last_error and
    // expected_alias empty, even when they held values before the start.
    void expect_back_to_stopped() {
        RuntimeSnapshot s = model_runtime::get_managed_runtime_status(app);
        EXPECT_EQ(s.status, "stopped");
        runtime->with([](ProcessState& st) {
            EXPECT_FALSE(st.starting);
            EXPECT_EQ(st.last_error, std::nullopt);
            EXPECT_EQ(st.expected_alias, std::nullopt);
        });
    }
};

// "no-such-model" proves the state checks run before the catalogue lookup. When both are set, the
// stop error's text wins over the pending-stop text. The last case uses a real model, so a start
// already in progress refuses even a valid request.
TEST_F(RuntimeStart, StateChecksComeFirstInTheirOrder) {
    runtime->with([](ProcessState& s) { s.stopping_pid = 5; });
    expect_refused("no-such-model", "Arresto del runtime precedente non ancora confermato");
    runtime->with([](ProcessState& s) { s.stop_error = "Arresto llama-server non confermato (PID 5): x"; });
    expect_refused("no-such-model", "Arresto llama-server non confermato (PID 5): x");
    runtime->with([](ProcessState& s) {
        s.stopping_pid.reset();
        s.stop_error.reset();
        s.child = std::make_shared<FakeChild>(6);
    });
    expect_refused("no-such-model", "Motore già avviato o in avvio");
    runtime->with([](ProcessState& s) {
        s.child.reset();
        s.starting = true;
    });
    expect_refused(testing::kTinyModel, "Motore già avviato o in avvio");
}

// The leftover last_error and expected_alias set here must be cleared by the failed start as well.
TEST_F(RuntimeStart, FailuresReturnToStoppedAndRecordNothing) {
    runtime->with([](ProcessState& s) {
        s.last_error = "llama-server terminato: code=Some(1), signal=None";
        s.expected_alias = "tamsel-knowledge-old";
    });
    expect_refused("no-such-model", "Modello non presente nel catalogo");
    expect_back_to_stopped();

    // the executable is missing beside the application: the launcher's text
    SystemLauncher nowhere(testing::test_model_data());
    app.launcher = &nowhere;
    auto missing = model_runtime::start_managed_runtime(app, testing::kTinyModel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), nowhere.beside_executable("llama-server").error());
    expect_back_to_stopped();

    app.launcher = &launcher;
    // A spawn failure is prefixed with the start's own text; the launcher's text follows
    // unchanged.
    launcher.on_spawn = [] { return Result<SpawnedProcess>(fail("Permission denied")); };
    expect_refused(testing::kTinyModel, "Impossibile avviare llama-server: Permission denied");
    expect_back_to_stopped();
}

// The directory name holds the byte 0xFF, so the path is not valid UTF-8; the model file is a real
// copy, so only the path's encoding causes the refusal.
TEST_F(RuntimeStart, AModelPathThatIsNotUtf8IsRefused) {
    testing::TempTree tree;
    auto data = tree.dir("data-\xFF");
    std::filesystem::create_directories(data / "models");
    std::filesystem::copy_file(testing::test_model_data() / "models" / "tiny-test-model.gguf",
                               data / "models" / "tiny-test-model.gguf");
    app.app_dirs.local_data = data;
    expect_refused(testing::kTinyModel, "Percorso modello non valido");
    expect_back_to_stopped();
}

// Each spawn returns an already closed event channel, so the monitor records an end at once;
// join_tasks waits for that task before last_error is checked.
TEST_F(RuntimeStart, LaunchesWithTheTenArgumentsAndAFreshAliasEachTime) {
    app.launcher = &launcher;
    std::set<std::string> aliases;
    for (std::uint32_t pid : {100u, 101u}) {
        launcher.on_spawn = [pid] {
            auto events = std::make_shared<ProcessEvents>();
            events->close();  // the monitor records an end at once
            return Result<SpawnedProcess>(SpawnedProcess{std::make_shared<FakeChild>(pid), events});
        };
        auto started = model_runtime::start_managed_runtime(app, testing::kTinyModel);
        ASSERT_TRUE(started) << started.error();
        app.join_tasks();
        ASSERT_EQ(launcher.args.size(), 10u);
        const std::string alias = launcher.args[9];
        EXPECT_EQ(launcher.args, (std::vector<std::string>{
                                     "-m", (testing::test_model_data() / "models" / "tiny-test-model.gguf").string(),
                                     "-c", "4096", "--host", "127.0.0.1", "--port", "18080", "--alias", alias}));
        EXPECT_EQ(alias.rfind("tamsel-knowledge-", 0), 0u);
        // 17 characters of prefix plus a 36-character suffix; two starts must yield two different
        // aliases.
        EXPECT_EQ(alias.size(), 17u + 36u);
        aliases.insert(alias);
        runtime->with([](ProcessState& s) {
            EXPECT_EQ(s.last_error, "llama-server terminato: canale eventi chiuso");
        });
    }
    EXPECT_EQ(aliases.size(), 2u);
}

// The exit hook runs from inside spawn while the start is still in progress. It reports that it
// cannot stop a starting engine, and the start must then kill the child it just got, once, and
// refuse.
TEST_F(RuntimeStart, AnExitDuringTheLaunchKillsWhatItLaunched) {
    app.launcher = &launcher;
    auto child = std::make_shared<FakeChild>(200);
    launcher.on_spawn = [&] {
        // the exit hook runs while the process is being created
        std::ostringstream err;
        on_run_event(app, RunEvent{RunEventKind::exit}, err);
        EXPECT_EQ(err.str(), "Errore arresto llama-server: Avvio del motore ancora in corso\n");
        auto events = std::make_shared<ProcessEvents>();
        return Result<SpawnedProcess>(SpawnedProcess{child, events});
    };
    expect_refused(testing::kTinyModel, "Applicazione in chiusura");
    EXPECT_EQ(child->kills, 1);
    expect_back_to_stopped();
    // and after the exit no start spawns at all
    launcher.on_spawn = [] { return Result<SpawnedProcess>(fail("spawned after the exit")); };
    expect_refused(testing::kTinyModel, "Applicazione in chiusura");
}

}  // namespace
}  // namespace tamsel

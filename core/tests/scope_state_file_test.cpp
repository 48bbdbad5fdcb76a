/*
 * Tests ScopePersistence, which loads scope-state.json into a GrantedScope when it starts and
 * writes the grants back as they change, together with read_scope_state. Each Run stands for one
 * start of the application: a new scope and a persistence started on the same data folder, so a
 * second Run over that folder is a restart. The tests cover when the file is written, keeping the
 * state file itself out of reach, ignoring and rewriting a corrupt or linked file, atomic writes
 * with mode 0600, a failed write keeping the grant for the run, and concurrent grants.
 */
#include "lib/scope/scope_state_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include <fstream>
#include <sstream>

#include "support/temp_tree.h"

namespace tamsel {
namespace {

using testing::dir_names;
using testing::slurp;
using testing::TempTree;

class ScopeStateFileTest : public ::testing::Test {
protected:
    TempTree t;
    // The folder does not exist yet, so the first write must create it.
    std::filesystem::path data = t.path("data/app.tamsel.local");  // missing at first
    std::filesystem::path state = data / "scope-state.json";

    // docs has only a nested file. flat has one direct file and one in a subfolder, so the two
    // kinds of grant give different results there.
    void SetUp() override {
        t.file("docs/sub/b.txt");
        t.file("flat/a.txt");
        t.file("flat/sub/c.txt");
    }

    // One run of the application: a fresh scope with persistence started.
    struct Run {
        // Each Run holds its scope and persistence by shared_ptr, and both are released when the
        // Run goes out of scope.
        std::shared_ptr<GrantedScope> scope = std::make_shared<GrantedScope>();
        std::shared_ptr<ScopePersistence> persistence;
    };
    Run start() {
        Run r;
        r.persistence = ScopePersistence::start(r.scope, data);
        return r;
    }
};

TEST_F(ScopeStateFileTest, GrantsSurviveARestart) {
    {
        // The block ends the first run before the restart below.
        Run first = start();
        EXPECT_FALSE(std::filesystem::exists(state));  // nothing granted, nothing written
        // With true, docs/sub/b.txt is allowed after the restart. With false for flat, only its
        // direct files are.
        ASSERT_TRUE(first.scope->allow_directory(t.path("docs"), true).ok());
        ASSERT_TRUE(first.scope->allow_directory(t.path("flat"), false).ok());
        ASSERT_TRUE(std::filesystem::exists(state));
    }
    Run second = start();
    EXPECT_TRUE(second.scope->is_allowed(t.str("docs/sub/b.txt")));
    EXPECT_TRUE(second.scope->is_allowed(t.str("flat/a.txt")));
    EXPECT_FALSE(second.scope->is_allowed(t.str("flat/sub/c.txt")));
    // The state file itself stays out of reach, even after granting its folder.
    ASSERT_TRUE(second.scope->allow_directory(data, true).ok());
    // The state file stays refused even though its folder has just been granted recursively.
    EXPECT_FALSE(second.scope->is_allowed(state.string()));

    // What is on disk must equal the in-memory snapshot, pattern for pattern.
    auto read = read_scope_state(state);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->allowed, second.scope->snapshot().allowed);
    EXPECT_EQ(read->forbidden, second.scope->snapshot().forbidden);
}

TEST_F(ScopeStateFileTest, AnUnwritableStateFileKeepsTheGrantForTheRunAndALaterWriteHoldsItAll) {
    // A plain file where the data folder should be: no write can succeed, even as root.
    t.file("data/app.tamsel.local", "in the way");
    // A plain file sits where the data folder should be, so creating the folder fails at every
    // write.
    Run run = start();
    ASSERT_TRUE(run.scope->allow_directory(t.path("docs"), true).ok());
    EXPECT_TRUE(run.scope->is_allowed(t.str("docs/sub/b.txt")));  // granted for this run
    // The grant above already tried to write and failed. write_now reports the failure without
    // withdrawing the grant.
    EXPECT_FALSE(run.persistence->write_now().ok());

    // Once the obstacle is gone, the next grant's write succeeds and also carries the docs grant
    // from the failed attempt.
    std::filesystem::remove(data);
    ASSERT_TRUE(run.scope->allow_directory(t.path("flat"), false).ok());
    Run next = start();
    EXPECT_TRUE(next.scope->is_allowed(t.str("docs/sub/b.txt")));
    EXPECT_TRUE(next.scope->is_allowed(t.str("flat/a.txt")));
}

TEST_F(ScopeStateFileTest, TheFileHoldsEveryPatternExactlyAndNoLossyCopy) {
    // A data folder whose path is not UTF-8 (a home folder named so): its
    // state file is forbidden in memory, byte-exact, and left out of the file.
    data = t.path("h\xF6me/app.tamsel.local");
    state = data / "scope-state.json";
    t.file("caff\xC3\xA8/sub/b.txt");
    {
        Run first = start();
        ASSERT_TRUE(first.scope->allow_directory(t.path("caff\xC3\xA8"), true).ok());
        EXPECT_FALSE(first.scope->is_allowed(state.string()));
        ASSERT_TRUE(std::filesystem::exists(state));
    }
    auto read = read_scope_state(state);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->allowed, (std::vector<std::string>{t.str("caff\xC3\xA8"), t.str("caff\xC3\xA8") + "/**"}));
    EXPECT_TRUE(read->forbidden.empty());
    // Checks that no replacement sequence reached the file, which would mean a lossy conversion of
    // some path.
    EXPECT_EQ(slurp(state).find("\xEF\xBF\xBD"), std::string::npos);
    Run second = start();
    EXPECT_TRUE(second.scope->is_allowed(t.str("caff\xC3\xA8/sub/b.txt")));
    // The non-UTF-8 data folder cannot become a pattern, so granting it is refused.
    EXPECT_FALSE(second.scope->allow_directory(data, true).ok());  // not UTF-8: refused
    EXPECT_FALSE(second.scope->is_allowed(state.string()));
}

TEST_F(ScopeStateFileTest, AForbiddenPatternAloneWritesNothing) {
    Run r = start();
    ASSERT_TRUE(r.scope->forbid_file(t.path("docs/sub/b.txt")).ok());
    // Only forbidden patterns exist, so nothing is written and no state file appears.
    EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(ScopeStateFileTest, AnUnreadableOrCorruptFileRestoresNothingAndIsRewritten) {
    const std::string granted = t.str("docs") + "/**";
    // Rejected inputs: empty text, non-JSON, a wrong top-level type, a missing forbidden list, an
    // unknown version or format, a non-string or relative entry, a duplicated key, an extra key,
    // and a trailing invalid byte. Each would grant docs if it were accepted.
    const std::string corrupt[] = {
        "",
        "not json",
        "[]",
        R"({"format":"tamsel-scope-state","version":1,"allowed":[")" + granted + R"("]})",
        R"({"format":"tamsel-scope-state","version":2,"allowed":[")" + granted + R"("],"forbidden":[]})",
        R"({"format":"other","version":1,"allowed":[")" + granted + R"("],"forbidden":[]})",
        R"({"format":"tamsel-scope-state","version":1,"allowed":[")" + granted + R"(",7],"forbidden":[]})",
        R"({"format":"tamsel-scope-state","version":1,"allowed":[")" + granted + R"(","relative/**"],"forbidden":[]})",
        R"({"format":"tamsel-scope-state","version":1,"allowed":[],"allowed":[")" + granted + R"("],"forbidden":[]})",
        R"({"format":"tamsel-scope-state","version":1,"allowed":[")" + granted + R"("],"forbidden":[],"x":1})",
        R"({"format":"tamsel-scope-state","version":1,"allowed":[")" + granted + R"("],"forbidden":[])" "\xff",
    };
    // Each text is written raw over the state file before a fresh start reads it.
    for (const auto& text : corrupt) {
        std::filesystem::create_directories(data);
        std::ofstream(state, std::ios::binary | std::ios::trunc) << text;
        Run r = start();
        EXPECT_FALSE(r.scope->is_allowed(t.str("docs/sub/b.txt"))) << text;
        // Starting rewrites the file with the empty state it restored, so a valid file replaces
        // the corrupt one.
        auto rewritten = read_scope_state(state);
        ASSERT_TRUE(rewritten.ok()) << text;
        EXPECT_TRUE(rewritten->allowed.empty()) << text;
    }
}

TEST_F(ScopeStateFileTest, AStateFileThatIsALinkIsNotFollowed) {
    // A link planted in place of the state file: not read, and replaced by a
    // real file rather than written through.
    t.file("elsewhere/target.json", R"({"format":"tamsel-scope-state","version":1,"allowed":["/**"],"forbidden":[]})");
    std::filesystem::create_directories(data);
    std::filesystem::create_symlink(t.path("elsewhere/target.json"), state);
    Run r = start();
    EXPECT_FALSE(r.scope->is_allowed(t.str("docs/sub/b.txt")));
    // The link itself has been replaced by a regular file.
    EXPECT_FALSE(std::filesystem::is_symlink(state));
    // The link's target still holds its original content, so nothing was written through the link.
    EXPECT_NE(slurp(t.path("elsewhere/target.json")).find("/**"), std::string::npos);
}

TEST_F(ScopeStateFileTest, WritesAreAtomicAndLeaveNoTemporaryFiles) {
    Run r = start();
    for (int i = 0; i < 5; ++i) {
        t.dir("g" + std::to_string(i));
        ASSERT_TRUE(r.scope->allow_directory(t.path("g" + std::to_string(i)), true).ok());
    }
    // Only the state file remains, with no temporary files left from the five writes.
    EXPECT_EQ(dir_names(data), std::vector<std::string>{"scope-state.json"});
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    // The file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto read = read_scope_state(state);
    ASSERT_TRUE(read.ok());
    // Five recursive grants make two patterns each, 10 in total.
    EXPECT_EQ(read->allowed.size(), 10u);

    // A write that cannot complete (here: the file size limit of the process
    // stops it half-way) leaves the previous file whole and no temporary file.
    const std::string before = slurp(state);
    t.dir("late");
    {
        // A 64-byte file size limit makes the write stop part-way. SIGXFSZ is ignored so the write
        // returns an error instead of killing the test process.
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old;
        tiny.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        EXPECT_TRUE(r.scope->allow_directory(t.path("late"), true).ok());  // the grant holds for this run
        Status failed = r.persistence->write_now();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(failed.ok());
    }
    // The earlier file is byte-identical and no temporary file is left, so the failed write
    // replaced nothing.
    EXPECT_EQ(slurp(state), before);
    EXPECT_EQ(dir_names(data), std::vector<std::string>{"scope-state.json"});
    EXPECT_TRUE(r.scope->is_allowed(t.str("late/x")));
    EXPECT_TRUE(r.persistence->write_now().ok());  // a later write holds everything
    // Six recursive grants, 12 patterns: the late grant reaches the file with the next write.
    EXPECT_EQ(read_scope_state(state)->allowed.size(), 12u);
}

// Eight threads each grant a folder recursively. The 16 patterns on disk show that no write lost
// another thread's grant.
TEST_F(ScopeStateFileTest, ConcurrentGrantsAllReachTheFile) {
    Run r = start();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        t.dir("c" + std::to_string(i));
        // i is captured by value so each thread grants its own folder.
        threads.emplace_back([&, i] { (void)r.scope->allow_directory(t.path("c" + std::to_string(i)), true); });
    }
    for (auto& th : threads) th.join();
    auto read = read_scope_state(state);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->allowed.size(), 16u);
}

}  // namespace
}  // namespace tamsel

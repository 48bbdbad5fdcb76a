/*
 * Tests GrantedScope, the set of allow and forbid patterns that is_allowed matches absolute paths
 * against. Patterns come from allow_directory (recursive or flat), allow_file, forbid_file,
 * forbid_directory and add_patterns. Granting resolves links and refuses relative paths and paths
 * that are not UTF-8. Listeners are called after each grant or forbid, outside the scope's locks.
 * The cases pin that dot-names stay outside directory grants, forbids beat grants, wildcard
 * characters in folder names are taken literally, restores are all or nothing, and checks on other
 * threads stay correct while grants pile up.
 */
#include "lib/scope/granted_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/temp_tree.h"

namespace tamsel {
namespace {

using testing::TempTree;

class GrantedScopeTest : public ::testing::Test {
protected:
    TempTree t;
    GrantedScope scope;

    void SetUp() override {
        t.file("docs/a.txt");
        t.file("docs/sub/b.txt");
        t.file("docs/sub/deeper/c.txt");
        t.file("docs/.hidden.txt");
        t.file("docs/.git/config");
        t.file("docs/sub/.env");
        t.file("docs2/x.txt");
        t.file("outside/secret.txt");
    }
    // Unlike FsScope::check, is_allowed answers a bare bool for a path string.
    bool allowed(const std::string& rel) const { return scope.is_allowed(t.str(rel)); }
};

// A path that does not exist yet passes, because matching is by pattern. Different letter case
// does not match, and ".." is resolved before matching.
TEST_F(GrantedScopeTest, ARecursiveGrantCoversTheTreeButNotDotNames) {
    ASSERT_TRUE(scope.allow_directory(t.path("docs"), true).ok());
    const std::pair<const char*, bool> cases[] = {
        {"docs", true},
        {"docs/a.txt", true},
        {"docs/sub/b.txt", true},
        {"docs/sub/deeper/c.txt", true},
        {"docs/not-yet-there.txt", true},
        {"docs/.hidden.txt", false},
        {"docs/.git/config", false},
        {"docs/sub/.env", false},
        {"docs2/x.txt", false},
        {"outside/secret.txt", false},
        {"docs/../outside/secret.txt", false},
        {"DOCS/a.txt", false},
    };
    for (const auto& [rel, expected] : cases) EXPECT_EQ(allowed(rel), expected) << rel;
}

// A flat grant admits the folder and its direct entries, including the subfolder sub itself, but
// nothing below them.
TEST_F(GrantedScopeTest, AFlatGrantCoversOnlyTheFolderOwnEntries) {
    ASSERT_TRUE(scope.allow_directory(t.path("docs"), false).ok());
    EXPECT_TRUE(allowed("docs"));
    EXPECT_TRUE(allowed("docs/a.txt"));
    EXPECT_TRUE(allowed("docs/sub"));
    EXPECT_FALSE(allowed("docs/sub/b.txt"));
    EXPECT_FALSE(allowed("docs/.hidden.txt"));
}

// The links exist before the grant, and each path is judged by where it resolves, whether the
// link's target is absolute or relative.
TEST_F(GrantedScopeTest, ASymbolicLinkOutOfAGrantedFolderGivesNoAccess) {
    t.link("docs/escape-dir", t.path("outside"));
    t.link("docs/escape-file", t.path("outside/secret.txt"));
    t.link("docs/relative-escape", "../outside/secret.txt");
    t.link("docs/inner-link", "sub/b.txt");
    t.dir("outside/deep");
    t.link("docs/deep-link", t.path("outside/deep"));
    ASSERT_TRUE(scope.allow_directory(t.path("docs"), true).ok());
    EXPECT_FALSE(allowed("docs/escape-dir/secret.txt"));
    // ".." after a link climbs from the link's target, as the kernel opens it:
    // this path names outside/secret.txt, not docs/secret.txt.
    EXPECT_FALSE(allowed("docs/deep-link/../secret.txt"));
    EXPECT_FALSE(allowed("docs/escape-file"));
    EXPECT_FALSE(allowed("docs/relative-escape"));
    EXPECT_TRUE(allowed("docs/inner-link"));  // a link that stays inside is fine
}

TEST_F(GrantedScopeTest, AFolderGrantedThroughALinkIsGrantedAsItsTargetToo) {
    t.link("via-link", t.path("docs"));
    // The grant stores patterns for both the link path and its target, so either spelling of a
    // file passes.
    ASSERT_TRUE(scope.allow_directory(t.path("via-link"), true).ok());
    auto s = scope.snapshot();
    EXPECT_EQ(s.allowed.size(), 4u);  // the path and its target, each bare and with "/**"
    EXPECT_TRUE(allowed("via-link/sub/b.txt"));
    EXPECT_TRUE(allowed("docs/sub/b.txt"));
}

// The granted file is admitted alone: neither its folder nor its siblings follow.
TEST_F(GrantedScopeTest, AGrantedFileIsItsOwnPatternOnly) {
    ASSERT_TRUE(scope.allow_file(t.path("docs/a.txt")).ok());
    EXPECT_TRUE(allowed("docs/a.txt"));
    EXPECT_FALSE(allowed("docs"));
    EXPECT_FALSE(allowed("docs/sub/b.txt"));
}

// forbid_directory with true covers all of deeper/; b.txt lies outside both forbids and keeps the
// grant.
TEST_F(GrantedScopeTest, ForbiddenPatternsWinOverGrants) {
    ASSERT_TRUE(scope.allow_directory(t.path("docs"), true).ok());
    ASSERT_TRUE(scope.forbid_file(t.path("docs/a.txt")).ok());
    ASSERT_TRUE(scope.forbid_directory(t.path("docs/sub/deeper"), true).ok());
    EXPECT_FALSE(allowed("docs/a.txt"));
    EXPECT_FALSE(allowed("docs/sub/deeper/c.txt"));
    EXPECT_TRUE(allowed("docs/sub/b.txt"));
}

// "[a]*" must match only the folder of that exact name, so neither "[a]b" nor "a/b.txt" is
// admitted.
TEST_F(GrantedScopeTest, FolderNamesWithWildcardCharactersAreTakenLiterally) {
    t.file("[a]*/inside.txt");
    t.file("[a]b/sibling.txt");
    t.file("a/b.txt");
    ASSERT_TRUE(scope.allow_directory(t.path("[a]*"), true).ok());
    EXPECT_TRUE(allowed("[a]*/inside.txt"));
    EXPECT_FALSE(allowed("[a]b/sibling.txt"));
    EXPECT_FALSE(allowed("a/b.txt"));
}

// Even with "/" granted, a relative or empty path is refused, and a two-link loop cannot resolve,
// so it is refused too.
TEST_F(GrantedScopeTest, RelativeAndUnresolvablePathsAreRefused) {
    ASSERT_TRUE(scope.allow_directory("/", true).ok());
    EXPECT_FALSE(scope.is_allowed("docs/a.txt"));
    EXPECT_FALSE(scope.is_allowed(""));
    t.link("loop/a", "b");
    t.link("loop/b", "a");
    EXPECT_FALSE(allowed("loop/a"));
    EXPECT_FALSE(scope.allow_directory("relative/folder", true).ok());
}

// The non-UTF-8 check runs on the resolved path, so plain-name fails as well. A failed grant adds
// no pattern and calls no listener.
TEST_F(GrantedScopeTest, PathsThatAreNotUtf8AreNeverGranted) {
    t.file("caf\xE9/a.txt");
    t.link("plain-name", t.path("caf\xE9"));  // valid itself, but resolves to the bad name
    t.file("caff\xC3\xA8/a.txt");
    int notified = 0;
    scope.add_listener([&](ScopeChange) { ++notified; });
    for (const char* rel : {"caf\xE9", "plain-name"}) {
        Status dir = scope.allow_directory(t.path(rel), true);
        ASSERT_FALSE(dir.ok()) << rel;
        EXPECT_EQ(dir.error(), kNonUtf8PathError);
    }
    EXPECT_FALSE(scope.allow_file(t.path("caf\xE9/a.txt")).ok());
    EXPECT_TRUE(scope.snapshot().allowed.empty());
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(allowed("caf\xE9/a.txt"));
    // Valid UTF-8 beyond ASCII is granted as it is; forbidding stays byte-exact.
    EXPECT_TRUE(scope.allow_directory(t.path("caff\xC3\xA8"), true).ok());
    EXPECT_TRUE(allowed("caff\xC3\xA8/a.txt"));
    EXPECT_TRUE(scope.forbid_file(t.path("caf\xE9/a.txt")).ok());
}

// Granting docs twice still calls listeners twice but adds nothing.
TEST_F(GrantedScopeTest, GrantsOnlyAccumulateAndListenersRunOutsideTheLocks) {
    std::vector<ScopeChange> seen;
    std::size_t allowed_in_listener = 0;
    scope.add_listener([&](ScopeChange change) {
        seen.push_back(change);
        // Taking the scope's locks from a listener must not deadlock.
        allowed_in_listener = scope.snapshot().allowed.size();
        (void)scope.is_allowed(t.str("docs/a.txt"));
    });
    ASSERT_TRUE(scope.allow_directory(t.path("docs"), true).ok());
    ASSERT_TRUE(scope.allow_directory(t.path("docs"), true).ok());  // again: notified, nothing new
    ASSERT_TRUE(scope.forbid_file(t.path("docs/a.txt")).ok());
    EXPECT_EQ(seen, (std::vector<ScopeChange>{ScopeChange::allowed, ScopeChange::allowed, ScopeChange::forbidden}));
    EXPECT_EQ(allowed_in_listener, 2u);
    EXPECT_EQ(scope.snapshot().allowed.size(), 2u);
}

// Four threads call is_allowed in a loop while the main thread adds 40 grants, so any reader
// seeing a wrong pattern set would count a violation.
TEST_F(GrantedScopeTest, TestsOnOtherThreadsSeeGrantsAsTheyArrive) {
    constexpr int kFolders = 40;
    for (int i = 0; i < kFolders; ++i) t.file("many/f" + std::to_string(i) + "/x.txt");
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    std::vector<std::thread> testers;
    for (int k = 0; k < 4; ++k)
        testers.emplace_back([&] {
            while (!done) {
                // Never allowed, whatever is granted meanwhile.
                if (scope.is_allowed(t.str("outside/secret.txt"))) ++violations;
                (void)scope.is_allowed(t.str("many/f7/x.txt"));
            }
        });
    for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(scope.allow_directory(t.path("many/f" + std::to_string(i)), true).ok());
    done = true;
    for (auto& th : testers) th.join();
    EXPECT_EQ(violations, 0);
    for (int i = 0; i < kFolders; ++i) EXPECT_TRUE(allowed("many/f" + std::to_string(i) + "/x.txt"));
}

// One relative pattern makes the whole add_patterns call fail with nothing kept. A valid call adds
// allow and forbid lists together, and the forbid wins.
TEST_F(GrantedScopeTest, RestoredPatternsAreAllOrNothing) {
    EXPECT_FALSE(scope.add_patterns({t.str("docs") + "/**", "relative/**"}, {}).ok());
    EXPECT_TRUE(scope.snapshot().allowed.empty());
    ASSERT_TRUE(scope.add_patterns({t.str("docs") + "/**"}, {t.str("docs") + "/a.txt"}).ok());
    EXPECT_TRUE(allowed("docs/sub/b.txt"));
    EXPECT_FALSE(allowed("docs/a.txt"));
}

}  // namespace
}  // namespace tamsel

#include "lib/scope/scope_pattern.h"

#include <gtest/gtest.h>

#include "lib/scope/scope_path.h"
#include "support/temp_tree.h"

namespace tamsel {
namespace {

// One row: a pattern, a path to test it against, and whether the pattern must match.
struct MatchCase {
    const char* pattern;
    const char* path;
    bool matches;
};

TEST(PathPatternTest, MatchesWholeComponentsWithItsWildcards) {
    const MatchCase cases[] = {
        // Literal patterns match the whole path only.
        {"/home/u/docs", "/home/u/docs", true},
        {"/home/u/docs", "/home/u/docs2", false},
        {"/home/u/docs", "/home/u/doc", false},
        {"/home/u/docs", "/home/u/docs/a", false},
        {"/", "/", true},
        {"/", "/a", false},
        // "*" within one component, never across "/".
        {"/home/u/docs/*", "/home/u/docs/a.txt", true},
        {"/home/u/docs/*", "/home/u/docs", false},
        {"/home/u/docs/*", "/home/u/docs/sub/a.txt", false},
        {"/home/u/*.md", "/home/u/notes.md", true},
        {"/home/u/*.md", "/home/u/notes.md.bak", false},
        {"/home/u/a*b*c", "/home/u/aXXbYYc", true},
        {"/home/u/a*b*c", "/home/u/abc", true},
        {"/home/u/a*b*c", "/home/u/acb", false},
        {"/home/*/docs", "/home/u/docs", true},
        {"/home/*/docs", "/home/u/v/docs", false},
        // "**" spans any number of whole components, none included.
        {"/home/u/docs/**", "/home/u/docs/a.txt", true},
        {"/home/u/docs/**", "/home/u/docs/a/b/c.txt", true},
        {"/home/u/docs/**", "/home/u/docs", true},
        {"/home/u/docs/**", "/home/u/docs2/a", false},
        {"/home/**/x.txt", "/home/x.txt", true},
        {"/home/**/x.txt", "/home/a/b/x.txt", true},
        {"/home/**/x.txt", "/home/a/b/y.txt", false},
        {"/**", "/etc/passwd", true},
        // "**" inside a component is a plain star.
        {"/home/a**", "/home/abc", true},
        {"/home/a**", "/home/abc/d", false},
        // No wildcard supplies a leading dot.
        {"/home/u/docs/*", "/home/u/docs/.hidden", false},
        {"/home/u/docs/**", "/home/u/docs/.git/config", false},
        {"/home/u/docs/**", "/home/u/docs/a/.env", false},
        {"/home/u/docs/**", "/home/u/docs/a/b.c", true},
        {"/home/u/docs/*.txt", "/home/u/docs/.x.txt", false},
        {"/home/u/docs/.*", "/home/u/docs/.hidden", true},
        {"/home/u/docs/.git/**", "/home/u/docs/.git/config", true},
        {"/**", "/home/.ssh/id_rsa", false},
        // Case-sensitive: A-Z do not fold.
        {"/home/u/Docs/**", "/home/u/docs/a.txt", false},
        {"/home/u/docs/**", "/home/u/DOCS/a.txt", false},
        {"/home/u/docs/**", "/home/u/docs/A.TXT", true},
        {"/home/u/caffè", "/home/u/CAFFÈ", false},
        // Escapes: "\*" and "\\" are literal.
        {"/home/u/\\[a\\]\\*/**", "/home/u/\\[a\\]\\*/x", false},
        {"/home/u/[a]\\*/**", "/home/u/[a]*/x", true},
        {"/home/u/[a]\\*/**", "/home/u/[a]b/x", false},
        {"/home/u/[a]\\*", "/home/u/[a]zzz", false},
        {"/home/u/back\\\\slash", "/home/u/back\\slash", true},
        {"/home/u/?", "/home/u/a", false},
        {"/home/u/?", "/home/u/?", true},
        // Runs of "/" in a pattern count as one.
        {"//home///u", "/home/u", true},
    };
    // ASSERT on parse stops the test at the first pattern that fails to parse, since matches
    // cannot be called on an error.
    for (const auto& c : cases) {
        auto p = PathPattern::parse(c.pattern);
        ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error();
        EXPECT_EQ(p->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

TEST(PathPatternTest, RefusesMalformedPatterns) {
    // Refused are: empty, relative, a leading wildcard with no root, "." or ".." components, a
    // trailing lone backslash, and an escaped "/".
    for (const char* text : {"", "home/u", "*/x", "/a/../b", "/a/./b", "/a/..", "/a\\", "/a\\/b"}) {
        EXPECT_FALSE(PathPattern::parse(text).ok()) << text;
    }
    // The length 4 is given explicitly because a plain char* would end at the NUL and hide it.
    EXPECT_FALSE(PathPattern::parse(std::string_view("/a\0b", 4)).ok());
}

TEST(PathPatternTest, AnEscapedFolderPathMatchesOnlyThatFolder) {
    // Folder names full of characters that are special in some glob syntax.
    for (std::string folder : {"/data/[a]*", "/data/**", "/data/a*b", "/data/back\\slash", "/data/{x,y}?"}) {
        std::string base = escape_pattern(folder);
        auto exact = PathPattern::parse(base);
        auto tree = PathPattern::parse(base + "/**");
        ASSERT_TRUE(exact.ok() && tree.ok()) << folder;
        EXPECT_TRUE(exact->matches(folder)) << folder;
        EXPECT_TRUE(tree->matches(folder + "/sub/file.txt")) << folder;
        // Each of these names would match had the folder's special characters been left as
        // wildcards.
        EXPECT_FALSE(exact->matches("/data/zzz")) << folder;
        EXPECT_FALSE(tree->matches("/data/zzz/file.txt")) << folder;
        EXPECT_FALSE(tree->matches("/data/other")) << folder;
    }
}

// Normalisation is purely textual. ".." above the root stays at "/", and "..." or "..b" are
// ordinary names, not parent steps.
TEST(ScopePathTest, NormalisesLexicallyAndRefusesRelativePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},           {"//", "/"},           {"/a/b/", "/a/b"},      {"/a//b", "/a/b"},
        {"/a/./b", "/a/b"},   {"/a/b/..", "/a"},     {"/a/b/../../..", "/"}, {"/../etc", "/etc"},
        {"/a/.../b", "/a/.../b"}, {"/a/..b", "/a/..b"},
    };
    for (const auto& [in, out] : cases) {
        auto r = normalize_absolute_path(in);
        ASSERT_TRUE(r.ok()) << in;
        EXPECT_EQ(*r, out) << in;
    }
    // "~" is not expanded, so "~/a" counts as relative and is refused like the other relative
    // inputs.
    for (const char* bad : {"", "a/b", "./a", "../a", "~/a"}) EXPECT_FALSE(normalize_absolute_path(bad).ok()) << bad;
    // A NUL inside the path (index 2, with the length given as 5) is refused.
    EXPECT_FALSE(normalize_absolute_path(std::string_view("/a\0/b", 5)).ok());
}

// Links are followed component by component. Whatever follows the first missing component is
// appended unchanged.
TEST(ScopePathTest, ResolvesLinksAlongThePathAndKeepsAMissingTail) {
    testing::TempTree t;
    t.file("real/inner/f.txt");
    t.dir("outside");
    // An absolute target replaces everything resolved so far.
    t.link("granted/to-outside", t.path("outside"));       // absolute target
    // A relative target is taken from the folder that holds the link.
    t.link("granted/rel", "../real/inner");                 // relative target
    t.link("granted/chain", "rel");                         // a link to a link
    t.link("granted/dangling", t.path("outside/not-yet"));  // target missing
    t.link("loop/a", "b");
    t.link("loop/b", "a");

    const std::string root = t.root().string();
    const std::pair<std::string, std::string> cases[] = {
        {root + "/granted/to-outside/x", root + "/outside/x"},
        {root + "/granted/rel/f.txt", root + "/real/inner/f.txt"},
        {root + "/granted/chain/f.txt", root + "/real/inner/f.txt"},
        // ".." climbs from what the path resolved to so far, as the kernel does.
        {root + "/granted/rel/../inner/f.txt", root + "/real/inner/f.txt"},
        {root + "/granted/to-outside/../real", root + "/real"},
        {root + "/granted/./rel//f.txt", root + "/real/inner/f.txt"},
        {root + "/granted/dangling", root + "/outside/not-yet"},
        {root + "/missing/a/b", root + "/missing/a/b"},
        {root + "/real/inner/f.txt/more", root + "/real/inner/f.txt/more"},
    };
    // Every case must resolve. r.error() is printed to show why one did not.
    for (const auto& [in, out] : cases) {
        auto r = resolve_scope_path(in);
        ASSERT_TRUE(r.ok()) << in << ": " << r.error();
        EXPECT_EQ(*r, out) << in;
    }
    // Two links pointing at each other must end in an error rather than loop forever.
    EXPECT_FALSE(resolve_scope_path(root + "/loop/a/x").ok());
    EXPECT_FALSE(resolve_scope_path("relative/path").ok());
}

// An absolute part discards everything before it, ".." is folded lexically, empty parts are
// skipped, and no parts at all yields ".".
TEST(ScopePathTest, JoinsPartsAsThePathFacilityDoes) {
    struct Case {
        std::vector<std::string> parts;
        const char* joined;
    };
    const Case cases[] = {
        {{"/home/u/docs", "a.txt"}, "/home/u/docs/a.txt"},
        {{"/home/u/docs/", "sub", "a.txt"}, "/home/u/docs/sub/a.txt"},
        {{"/home/u/docs", "../x"}, "/home/u/x"},
        {{"/home/u", "/etc", "passwd"}, "/etc/passwd"},
        {{"a", "b"}, "a/b"},
        {{"a", "../../b"}, "../b"},
        {{"/", ".."}, "/"},
        {{"", "/a", ""}, "/a"},
        {{}, "."},
    };
    // Relative results keep the ".." that cannot be folded: "a" then "../../b" gives "../b".
    for (const auto& c : cases) EXPECT_EQ(join_paths(c.parts), c.joined);
}

}  // namespace
}  // namespace tamsel

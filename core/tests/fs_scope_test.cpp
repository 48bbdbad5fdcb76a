/*
 * Tests FsScope, which decides which absolute paths the application may use, together with the
 * read_dir and read_text_file helpers that go through it and the lossy UTF-8 repair. The fixture
 * lays out the application's directories under a temporary home. It starts ScopePersistence on the
 * shared GrantedScope so the state file exists, then builds FsScope from the directories, the
 * WebKit folder and that state file. Application directories pass without any grant, and folders
 * granted on the shared GrantedScope join at once. The WebKit data, the state file and dot-names
 * stay out even when a grant covers them. Reads replace invalid bytes and are bounded by a byte
 * limit or by a ByteBudget whose lease is held until it is reset.
 */
#include "lib/scope/fs_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "lib/scope/fs_facility.h"
#include "util/utf8_lossy.h"
#include "lib/scope/scope_state_file.h"
#include "support/temp_tree.h"

namespace tamsel {
namespace {

using testing::TempTree;

// A home folder with the application's directories as the shell lays them out
// (on Linux the data and local-data directories are one folder).
class FsScopeTest : public ::testing::Test {
protected:
    TempTree t;
    // Five directories; the second and third are the same folder, so the scope is built with one
    // root given twice.
    AppDirs dirs{t.dir("home/.config/app"), t.dir("home/.local/share/app"), t.dir("home/.local/share/app"),
                 t.dir("home/.cache/app"), t.dir("home/.local/state/app")};
    // The same object is handed to ScopePersistence and FsScope, so a grant made on it in a test
    // is seen by the next check.
    std::shared_ptr<GrantedScope> granted = std::make_shared<GrantedScope>();
    std::shared_ptr<ScopePersistence> persistence;
    std::unique_ptr<FsScope> scope;

    // Files exist before the scope is built. Persistence must start and write before FsScope is
    // made, because the config takes its state file path from persistence.
    void SetUp() override {
        t.file("home/.local/share/app/models/model.gguf");
        t.file("home/.local/share/app/knowledge-cache/a/text.txt", "cached");
        t.file("home/.local/share/app/localstorage/file__0.localstorage");
        t.file("home/.local/share/app/WebKitCache/Version 16/x");
        t.file("home/.local/share/app/cookies");
        t.file("home/.local/share/app/.hidden");
        t.file("home/.cache/app/webkit/blob");
        t.file("home/.config/app/settings.txt");
        t.file("home/.local/state/app/log.txt");
        t.file("home/private.txt");
        t.file("home/picked/notes.md", "# Note");
        t.file("home/picked/sub/deep.txt");
        t.file("home/picked/.secret");
        persistence = ScopePersistence::start(granted, dirs.data);
        (void)persistence->write_now();  // the state file exists, as after a first grant
        // The two lists after dirs name the WebKit folder and the state file, which the cases
        // below show refused even under a grant of home.
        FsScopeConfig config{dirs, {t.path("home/.cache/app/webkit")}, {persistence->state_file()}};
        scope = std::make_unique<FsScope>(config, granted);
    }
    // check needs absolute paths, hence t.str; only success matters here, not the resolved path it
    // returns.
    bool admits(const std::string& rel) const { return scope->check(t.str(rel)).ok(); }
};

// Nothing is granted yet, so home and home/picked fail, while each application folder and any
// depth below it pass.
TEST_F(FsScopeTest, TheApplicationDirectoriesAreOpenWithoutAnyGrant) {
    const std::pair<const char*, bool> cases[] = {
        {"home/.local/share/app", true},
        {"home/.local/share/app/models", true},
        {"home/.local/share/app/models/model.gguf", true},
        {"home/.local/share/app/knowledge-cache/a/text.txt", true},
        {"home/.config/app/settings.txt", true},
        {"home/.local/state/app/log.txt", true},
        {"home", false},
        {"home/private.txt", false},
        {"home/picked/notes.md", false},
        // The web engine's own data, the shell's WebKit folder and the state file.
        {"home/.local/share/app/localstorage", false},
        {"home/.local/share/app/localstorage/file__0.localstorage", false},
        {"home/.local/share/app/WebKitCache/Version 16/x", false},
        {"home/.local/share/app/cookies", false},
        {"home/.cache/app/webkit/blob", false},
        {"home/.local/share/app/scope-state.json", false},
        {"home/.local/share/app/.hidden", false},
    };
    for (const auto& [rel, expected] : cases) EXPECT_EQ(admits(rel), expected) << rel;
}

// Both grants are recursive, yet the dot-name .secret inside the granted folder is still refused.
TEST_F(FsScopeTest, GrantedFoldersJoinTheScope) {
    ASSERT_TRUE(granted->allow_directory(t.path("home/picked"), true).ok());
    EXPECT_TRUE(admits("home/picked/notes.md"));
    EXPECT_TRUE(admits("home/picked/sub/deep.txt"));
    EXPECT_FALSE(admits("home/picked/.secret"));
    EXPECT_FALSE(admits("home/private.txt"));
    // Granting the home folder still leaves the state file and WebKit's data out.
    ASSERT_TRUE(granted->allow_directory(t.path("home"), true).ok());
    EXPECT_TRUE(admits("home/private.txt"));
    EXPECT_FALSE(admits("home/.local/share/app/scope-state.json"));
    EXPECT_FALSE(admits("home/.cache/app/webkit/blob"));
}

// A relative path fails with path_not_absolute_error before anything is resolved. Links and ".."
// are judged by where they resolve, so a link inside an application folder that points at home or
// at a private file is refused.
TEST_F(FsScopeTest, RelativePathsAndLinksOutOfTheScopeAreRefused) {
    auto relative = scope->check("home/.local/share/app/models");
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error(), path_not_absolute_error("home/.local/share/app/models"));
    t.link("home/.local/share/app/models/escape", t.path("home/private.txt"));
    t.link("home/.local/share/app/to-home", t.path("home"));
    EXPECT_FALSE(admits("home/.local/share/app/models/escape"));
    EXPECT_FALSE(admits("home/.local/share/app/to-home/private.txt"));
    EXPECT_FALSE(admits("home/.local/share/app/../../private.txt"));
    // A link to a folder inside the scope is tested (and used) as its target.
    t.link("home/.local/share/app/cache-link", t.path("home/.local/share/app/knowledge-cache"));
    // On success check yields the resolved target, not the link path it was given.
    auto inside = scope->check(t.str("home/.local/share/app/cache-link/a/text.txt"));
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(*inside, t.str("home/.local/share/app/knowledge-cache/a/text.txt"));
}

// Entry order from read_dir is not relied on, so entries are sorted by name. The listing includes
// the dot-name .secret even though reading it is refused, and a link is reported only as a
// symlink, not as the kind of its target.
TEST_F(FsScopeTest, ListsAFolderWithTheKindOfEachEntry) {
    ASSERT_TRUE(granted->allow_directory(t.path("home/picked"), true).ok());
    t.link("home/picked/link.txt", t.path("home/picked/notes.md"));
    auto entries = read_dir(*scope, t.str("home/picked"));
    ASSERT_TRUE(entries.ok()) << entries.error();
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries->size(), 4u);
    const auto& e = *entries;
    EXPECT_EQ(e[0].name, ".secret");
    EXPECT_EQ(e[1].name, "link.txt");
    EXPECT_TRUE(e[1].is_symlink && !e[1].is_file && !e[1].is_directory);
    EXPECT_EQ(e[2].name, "notes.md");
    EXPECT_TRUE(e[2].is_file && !e[2].is_directory && !e[2].is_symlink);
    EXPECT_EQ(e[3].name, "sub");
    EXPECT_TRUE(e[3].is_directory && !e[3].is_file);

    // Listing needs the same admission as reading: home has no grant and localstorage is excluded,
    // while models is an application folder.
    EXPECT_FALSE(read_dir(*scope, t.str("home")).ok());
    EXPECT_FALSE(read_dir(*scope, t.str("home/.local/share/app/localstorage")).ok());
    EXPECT_TRUE(read_dir(*scope, t.str("home/.local/share/app/models")).ok());
    auto missing = read_dir(*scope, t.str("home/picked/none"));
    ASSERT_FALSE(missing.ok());
    // The error for a missing folder names the path asked for.
    EXPECT_NE(missing.error().find("home/picked/none"), std::string::npos);
}

// One name that is not valid UTF-8 fails the whole listing. The message shows that name after
// lossy repair and asks to rename it.
TEST_F(FsScopeTest, AListingWithANameThatIsNotUtf8IsRefusedNamingIt) {
    ASSERT_TRUE(granted->allow_directory(t.path("home/picked"), true).ok());
    t.file("home/picked/sub/caf\xE9.txt");
    auto listing = read_dir(*scope, t.str("home/picked/sub"));
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error(), "Impossibile leggere la cartella " + t.str("home/picked/sub") +
                                   ": il nome «caf\xEF\xBF\xBD.txt» contiene caratteri non validi (non UTF-8), "
                                   "rinominalo e riprova");
    // Names that are valid UTF-8 beyond ASCII pass unchanged.
    t.file("home/picked/caff\xC3\xA8 \xF0\x9F\x93\x84.md");
    auto other = read_dir(*scope, t.str("home/picked"));
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_TRUE(std::any_of(other->begin(), other->end(),
                            [](const DirEntry& e) { return e.name == "caff\xC3\xA8 \xF0\x9F\x93\x84.md"; }));
}

TEST_F(FsScopeTest, ReadsTextWithReplacementCharactersAndABoundedSize) {
    ASSERT_TRUE(granted->allow_directory(t.path("home/picked"), true).ok());
    // The three leading bytes are a UTF-8 byte-order mark and are dropped. The stray byte and the
    // truncated tail each become one replacement character.
    t.file("home/picked/mixed.txt", std::string("\xEF\xBB\xBF") + "caff\xC3\xA8 \xFF ok \xE2\x82");
    auto text = read_text_file(*scope, t.str("home/picked/mixed.txt"));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "caff\xC3\xA8 \xEF\xBF\xBD ok \xEF\xBF\xBD");

    // 2 MiB + 1 bytes against a 2 MiB limit is refused with the limit written in MiB; a 3 MiB
    // limit admits the same file.
    t.file("home/picked/big.txt", std::string(2 * 1024 * 1024 + 1, 'a'));
    auto big = read_text_file(*scope, t.str("home/picked/big.txt"), 2 * 1024 * 1024);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "File oltre il limite di lettura (2 MiB): " + t.str("home/picked/big.txt"));
    EXPECT_TRUE(read_text_file(*scope, t.str("home/picked/big.txt"), 3 * 1024 * 1024).ok());

    // A folder, a dot-name, an ungranted file and the state file are all refused, but files under
    // an application folder read without any grant.
    EXPECT_FALSE(read_text_file(*scope, t.str("home/picked/sub")).ok());  // a folder
    EXPECT_FALSE(read_text_file(*scope, t.str("home/picked/.secret")).ok());
    EXPECT_FALSE(read_text_file(*scope, t.str("home/private.txt")).ok());
    EXPECT_FALSE(read_text_file(*scope, t.str("home/.local/share/app/scope-state.json")).ok());
    auto cached = read_text_file(*scope, t.str("home/.local/share/app/knowledge-cache/a/text.txt"));
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(*cached, "cached");
}

TEST_F(FsScopeTest, TheReadLimitHoldsForTheDecodedTextToo) {
    ASSERT_TRUE(granted->allow_directory(t.path("home/picked"), true).ok());
    const std::size_t limit = 1024 * 1024;
    // Within the limit as bytes, three times larger once each byte is replaced.
    t.file("home/picked/binary.txt", std::string(limit / 2, '\xFF'));
    auto binary = read_text_file(*scope, t.str("home/picked/binary.txt"), limit);
    ASSERT_FALSE(binary.ok());
    EXPECT_EQ(binary.error(), "File oltre il limite di lettura (1 MiB): " + t.str("home/picked/binary.txt"));
    // Exactly the limit, NUL bytes and all; only the first of two marks goes.
    std::string exact = "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(limit - 7, '\0') + "z";
    t.file("home/picked/exact.txt", exact);
    auto read = read_text_file(*scope, t.str("home/picked/exact.txt"), limit);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, exact.substr(3));
}

// The budget holds 1000 bytes. The first 600-byte read leases 600 and leaves 400, too little for
// the second 600-byte read, which must wait on its thread.
TEST_F(FsScopeTest, ReadsShareABudgetUntilTheirTextsAreGone) {
    ASSERT_TRUE(granted->allow_directory(t.path("home/picked"), true).ok());
    t.file("home/picked/a.txt", std::string(600, 'a'));
    t.file("home/picked/b.txt", std::string(600, 'b'));
    ByteBudget budget(1000);

    auto first = read_text_file(*scope, t.str("home/picked/a.txt"), budget);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->lease.bytes(), 600u);
    EXPECT_EQ(budget.available(), 400u);

    // The second read waits until the first text has gone.
    std::promise<std::string> second_text;
    std::thread second([&] {
        auto r = read_text_file(*scope, t.str("home/picked/b.txt"), budget);
        second_text.set_value(r.ok() ? r->text : r.error());
    });
    auto pending = second_text.get_future();
    // No result after 100 ms shows the second read is blocked, not failed: a failure would have
    // set the value at once.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first->lease.reset();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), std::string(600, 'b'));
    second.join();
    // The second read's lease goes when r is destroyed at the end of the thread, so after join all
    // 1000 bytes are back.
    EXPECT_EQ(budget.available(), 1000u);

    // A refused read holds nothing.
    EXPECT_FALSE(read_text_file(*scope, t.str("home/private.txt"), budget).ok());
    EXPECT_EQ(budget.available(), 1000u);
}

// utf8_lossy returns a repaired string and make_valid_utf8 repairs in place; both must give the
// same result for each case. By the expectations, a truncated sequence becomes one replacement,
// while the overlong, surrogate and out-of-range forms get one replacement per byte.
TEST(Utf8LossyTest, ReplacesEachMaximalInvalidSubsequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA8", "\xC3\xA8"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                      // truncated: one replacement
        {"\xF0\x9F\x98" "a", "\xEF\xBF\xBD" "a"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_lossy(in), out);
        std::string repaired = in;
        make_valid_utf8(repaired);
        EXPECT_EQ(repaired, out);
    }
}

}  // namespace
}  // namespace tamsel

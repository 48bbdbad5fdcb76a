#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>

#include "support/file_text.h"
#include "support/temp_tree.h"
#include "util/atomic_file.h"
#include "util/bounded_read.h"
#include "util/fs_ops.h"

namespace tamsel {
namespace {

using testing::TempTree;
using O = BoundedRead::Outcome;

TEST(BoundedRead, LimitsOnTheReportedSizeAndTheKindOfEntry) {
    TempTree t;
    t.file("exact", std::string(100, 'a'));
    t.file("over", std::string(101, 'a'));
    t.file("empty", "");
    t.dir("folder");
    t.link("link", t.path("exact"));
    ASSERT_EQ(::mkfifo(t.str("fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        FinalLink links;
        O outcome;
        int error_number;
    };
    const Case cases[] = {
        {"exact", FinalLink::refuse, O::ok, 0},
        {"empty", FinalLink::refuse, O::ok, 0},
        {"over", FinalLink::refuse, O::too_large_reported, 0},
        {"folder", FinalLink::refuse, O::not_regular, 0},
        {"fifo", FinalLink::refuse, O::not_regular, 0},  // opened without blocking, never read
        {"link", FinalLink::refuse, O::open_failed, ELOOP},
        {"link", FinalLink::follow, O::ok, 0},
        {"missing", FinalLink::refuse, O::open_failed, ENOENT},
    };
    for (const auto& c : cases) {
        auto r = read_regular_file_bounded(t.str(c.name), 100, c.links);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.error_number, c.error_number) << c.name;
        if (r.ok()) {
            EXPECT_EQ(r.bytes, testing::read_text(t.path(c.name))) << c.name;
        }
    }
    auto nul = read_regular_file_bounded(t.str("exact") + std::string("\0/x", 3), 100);
    EXPECT_EQ(nul.outcome, O::open_failed);
    EXPECT_EQ(nul.error_number, EINVAL);
}

TEST(BoundedRead, AFileLongerThanItsReportedSizeStopsOneBytePastTheLimit) {
    // /proc files report size 0 and are read until the limit is passed.
    auto r = read_regular_file_bounded("/proc/self/status", 10, FinalLink::follow);
    EXPECT_EQ(r.outcome, O::too_large_read);
    EXPECT_EQ(r.bytes.size(), 11u);
}

TEST(PendingFile, CommitPublishesAndEveryOtherEndRemovesTheTemporary) {
    TempTree t;
    t.dir("d");
    {
        auto f = PendingFile::create(t.str("d"), ".tmp-1.part", 0600);
        ASSERT_TRUE(f.ok()) << f.error();
        ASSERT_TRUE(f->write_all("hello").ok());
        ASSERT_TRUE(f->sync().ok());
        ASSERT_TRUE(f->commit(t.str("d/final")).ok());
    }
    EXPECT_EQ(testing::read_text(t.path("d/final")), "hello");
    EXPECT_FALSE(std::filesystem::exists(t.path("d/.tmp-1.part")));
    {
        auto f = PendingFile::create(t.str("d"), ".tmp-2.part", 0600);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->write_all("half").ok());
        // Renaming onto a non-empty folder fails: the temporary goes away.
        t.file("d/busy/x");
        EXPECT_FALSE(f->commit(t.str("d/busy")).ok());
    }
    EXPECT_FALSE(std::filesystem::exists(t.path("d/.tmp-2.part")));
    EXPECT_EQ(testing::read_text(t.path("d/final")), "hello");

    // Exclusive creation: an existing name, or a link in its place, is refused.
    t.file("d/taken", "old");
    t.link("d/trap", t.path("elsewhere"));
    EXPECT_FALSE(PendingFile::create(t.str("d"), "taken", 0600).ok());
    EXPECT_FALSE(PendingFile::create(t.str("d"), "trap", 0600).ok());
    EXPECT_EQ(testing::read_text(t.path("d/taken")), "old");
    EXPECT_FALSE(std::filesystem::exists(t.path("elsewhere")));
}

TEST(PendingFile, DescriptorsAreNotInheritedAndModesAreKept) {
    TempTree t;
    auto f = PendingFile::create(t.root().string(), "x", 0600);
    ASSERT_TRUE(f.ok());
    struct stat st {};
    ASSERT_EQ(::stat(f->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(write_new_file(t.str("new"), "data", 0600).ok());
    EXPECT_FALSE(write_new_file(t.str("new"), "again", 0600).ok());
    EXPECT_EQ(testing::read_text(t.path("new")), "data");
    // Every descriptor this process holds on the temporary file is close-on-exec.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (ec || target != f->path()) continue;
        int fd = std::stoi(e.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
}

TEST(FsOps, DirectoriesAndListing) {
    TempTree t;
    EXPECT_EQ(make_directories(t.str("a/b/c"), 0700), 0);
    EXPECT_EQ(make_directories(t.str("a/b/c"), 0700), 0);  // existing: fine
    t.link("to-a", t.path("a"));
    EXPECT_EQ(make_directories(t.str("to-a/b"), 0700), 0);  // a link to a folder counts
    t.file("f");
    EXPECT_EQ(make_directories(t.str("f/sub"), 0700), ENOTDIR);
    EXPECT_EQ(make_directories(t.str("f"), 0700), EEXIST);

    t.file("a/file");
    DirectoryReader r;
    ASSERT_EQ(r.open(t.str("a")), 0);
    std::set<std::pair<std::string, unsigned char>> seen;
    DirectoryReader::Entry e;
    while (r.next(e) == 1) {
        ASSERT_EQ(r.resolve_type(e), 0);
        seen.insert({e.name, e.type});
    }
    EXPECT_EQ(seen, (std::set<std::pair<std::string, unsigned char>>{{"b", DT_DIR}, {"file", DT_REG}}));
    DirectoryReader missing;
    EXPECT_EQ(missing.open(t.str("nope")), ENOENT);

    std::string canon;
    EXPECT_EQ(canonical_path(t.str("to-a/b/../file"), canon), 0);
    EXPECT_EQ(canon, t.str("a/file"));
    EXPECT_EQ(canonical_path(t.str("nope"), canon), ENOENT);
}

}  // namespace
}  // namespace tamsel

/*
 * Exercises the knowledge registry end to end on a fresh temporary tree for each test: document
 * records written as JSON under the root's registry-v1 directory, the lock that serializes
 * writers, repair of interrupted replacements, the per-process record cache, folder filtering, and
 * the source-to-folder bindings. RegistryTest builds a root, a real cached-text file and a valid
 * digest; its helpers call register_docx, or take lock_registry before read_records_unlocked.
 * BindingTest adds a docs folder and wraps bind_knowledge_source_folder and
 * verify_docx_source_binding. Error checks compare the library's exact messages, or a prefix where
 * a system detail follows.
 */
#include "knowledge_registry/knowledge_registry.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "knowledge_registry/record_cache.h"
#include "support/file_text.h"
#include "support/temp_tree.h"
#include "util/sha256.h"

namespace tamsel {
namespace {

using namespace knowledge_registry;
using testing::TempTree;
namespace fs = std::filesystem;


// Members initialize in declaration order, so the TempTree must come first: root, cached and the
// BindingTest folder are all built from it.
class RegistryTest : public ::testing::Test {
protected:
    TempTree t;
    std::string root = t.str("data/knowledge-cache");
    fs::path reg = fs::path(root) / "registry-v1";
    // An existing regular file at an absolute path; the refusal cases show that a relative,
    // missing or directory cached path is rejected.
    std::string cached = t.file("cache/content.txt", "text").string();
    // Any well-formed lowercase hex SHA-256 serves; registration is not shown checking it against
    // a file's bytes.
    std::string digest = sha256_hex("bytes");

    // An empty sha selects the fixture digest, so this helper cannot pass an empty digest through.
    // On failure the check is non-fatal and a default record comes back, so the test goes on to
    // report its own mismatches.
    DocumentRecord reg_ok(const std::string& source, const std::string& path, const std::string& sha = "") {
        auto r = register_docx(root, source, path, cached, sha.empty() ? digest : sha);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : DocumentRecord{};
    }
    // The _unlocked reader expects its caller to hold the registry lock; the lock object lives
    // until the function returns, so it covers the whole read. It returns the records of every
    // source.
    std::vector<DocumentRecord> all() {
        auto lock = lock_registry(root);
        EXPECT_TRUE(lock.ok());
        auto r = read_records_unlocked(root);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::vector<DocumentRecord>{};
    }
    // An empty string means the read succeeded, which lets table-driven cases compare errors and
    // successes the same way.
    std::string read_error() {
        auto r = read_docx_records_for_source(root, "s");
        return r.ok() ? "" : r.error();
    }
};

// Even a read on a root that has never been written creates the registry directory and its lock
// file.
TEST_F(RegistryTest, AFreshRootReadsEmptyAndLeavesTheLockInPlace) {
    auto r = read_docx_records_for_source(root, "s");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(fs::is_regular_file(reg / ".registry.lock"));
}

TEST_F(RegistryTest, RegistrationKeepsTheDocumentIdAndWritesOnlyChanges) {
    DocumentRecord first = reg_ok("s", "/docs/a.docx");
    // The id has the same shape as the fixed ids below: "doc-" plus 36 characters makes 40.
    EXPECT_EQ(first.document_id.rfind("doc-", 0), 0u);
    EXPECT_EQ(first.document_id.size(), 40u);
    fs::path file = reg / (first.document_id + ".json");
    // The serialized form is exact: two-space indent, this key order, no trailing newline.
    EXPECT_EQ(testing::read_text(file), "{\n  \"schemaVersion\": 1,\n  \"documentId\": \"" + first.document_id +
                               "\",\n  \"sourceId\": \"s\",\n  \"originalPath\": \"/docs/a.docx\",\n"
                               "  \"cachedTextPath\": \"" + cached + "\",\n  \"originalSha256\": \"" + digest + "\"\n}");
    struct stat before {};
    ::stat(file.c_str(), &before);
    // The second registration must return the same record without rewriting it.
    EXPECT_EQ(reg_ok("s", "/docs/a.docx"), first);
    struct stat after {};
    ::stat(file.c_str(), &after);
    // A replacement by rename would put a new inode at this name, so an unchanged inode shows the
    // file was left untouched.
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten

    // The digest in upper case is a change: same id, digest as given.
    std::string upper = digest;
    // Digests are compared as written, so upper case counts as a different value and is stored as
    // given.
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    DocumentRecord changed = reg_ok("s", "/docs/a.docx", upper);
    EXPECT_EQ(changed.document_id, first.document_id);
    EXPECT_EQ(changed.original_sha256, upper);
    EXPECT_EQ(all(), std::vector<DocumentRecord>{changed});
    // No backup or temporary file stays.
    std::set<std::string> names;
    // After a replacement, the directory holds exactly the lock and the one record: no backup or
    // temporary file remains.
    for (const auto& e : fs::directory_iterator(reg)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".registry.lock", first.document_id + ".json"}));

    // The same path under another source id, or a trailing blank, is another document.
    DocumentRecord other = reg_ok("s ", "/docs/a.docx");
    EXPECT_NE(other.document_id, first.document_id);
    // The same path under "s" and under "s " gives two records, one per source id.
    EXPECT_EQ(read_docx_records_for_source(root, "s")->size(), 1u);
    EXPECT_EQ(read_docx_records_for_source(root, "s ")->size(), 1u);
}

TEST_F(RegistryTest, RegistrationRefusals) {
    // 257 characters, which registration accepts but the readers and the binding refuse.
    std::string long_id(257, 'x');
    struct Case {
        std::string source, path, cached_path, sha, message;
    };
    // In order: a blank source id, a relative original path, a relative, missing or directory
    // cached path, a 63-character digest, a non-hex character, and a path byte that is not valid
    // UTF-8.
    const Case cases[] = {
        {" \t", "/d/a.docx", cached, digest, "Parametri registrazione non validi"},
        {"s", "d/a.docx", cached, digest, "Parametri registrazione non validi"},
        {"s", "/d/a.docx", "cache/content.txt", digest, "Parametri registrazione non validi"},
        {"s", "/d/a.docx", t.str("cache/missing.txt"), digest, "Parametri registrazione non validi"},
        {"s", "/d/a.docx", t.str("cache"), digest, "Parametri registrazione non validi"},
        {"s", "/d/a.docx", cached, digest.substr(1), "Hash originale non valido"},
        {"s", "/d/a.docx", cached, digest.substr(1) + "g", "Hash originale non valido"},
        {"s", "/d/\xFF.docx", cached, digest, "Percorso originale non UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = register_docx(root, c.source, c.path, c.cached_path, c.sha);
        // The assertion stops the loop if a bad case is accepted; its message names the case.
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // No length limit here; the readers refuse such an id.
    EXPECT_TRUE(register_docx(root, long_id, "/d/a.docx", cached, digest).ok());
    auto r = read_docx_records_for_source(root, long_id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ID fonte Knowledge non valido");
}

TEST_F(RegistryTest, RecordsComeBackInDocumentIdOrder) {
    for (int i = 0; i < 30; ++i) reg_ok("s", "/docs/" + std::to_string(i) + ".docx");
    auto records = all();
    ASSERT_EQ(records.size(), 30u);
    // Registration order is 0 to 29, but the listing is sorted by document id, which bears no
    // relation to that order.
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                               [](const auto& a, const auto& b) { return a.document_id < b.document_id; }));
}

TEST_F(RegistryTest, AnInterruptedReplacementIsRepairedByTheNextRead) {
    DocumentRecord rec = reg_ok("s", "/docs/a.docx");
    fs::path file = reg / (rec.document_id + ".json");
    std::string content = testing::read_text(file);
    // Cut short between the two renames: a backup and no record.
    fs::rename(file, reg / ".backup-1.bak");
    // The read under the lock moves the lone backup back to its record's name, then removes the
    // backup.
    EXPECT_EQ(all(), std::vector<DocumentRecord>{rec});
    EXPECT_EQ(testing::read_text(file), content);
    EXPECT_FALSE(fs::exists(reg / ".backup-1.bak"));

    // A leftover backup beside its record is passed over, and stays.
    testing::write_text(reg / ".backup-2.bak", content);
    testing::write_text(reg / ".backup-3.bak", content);
    EXPECT_EQ(all(), std::vector<DocumentRecord>{rec});
    EXPECT_TRUE(fs::exists(reg / ".backup-2.bak"));
    // Two backups of one document with no record: which is the right one is unknown.
    fs::remove(file);
    // With the record gone and two backups of the same document, the read fails instead of
    // choosing one.
    EXPECT_EQ(read_error(), "Backup multipli per lo stesso documento");
}

// A single bad file anywhere in the registry directory makes the whole source read fail, not only
// the records it holds.
TEST_F(RegistryTest, ABadFileFailsEveryRead) {
    DocumentRecord rec = reg_ok("s", "/docs/a.docx");
    const std::string content = testing::read_text(reg / (rec.document_id + ".json"));
    struct Case {
        std::string name;
        std::string content;
        std::string message;  // prefix; empty: the read succeeds
    };
    // Spaces go before the final closing brace: a record of N bytes gets 65,536 − N of them,
    // making it exactly the largest accepted size, while 65,537 is refused.
    std::string padded = content;
    padded.insert(padded.size() - 1, std::string(65536 - content.size(), ' '));
    // Dot-prefixed .bak names are checked as backups; any lowercase .json name is a record, and
    // one whose content duplicates another record's id is incoherent. Upper-case .JSON, a bare
    // ".json", .part files and .bak names without a leading dot are ignored.
    const Case cases[] = {
        {".backup-x.bak", content.substr(0, 20), "Backup non valido: "},
        {".backup-x.bak", std::string(65537, ' '), "Backup registro non sicuro"},
        {".backup-x.bak", std::string(content).replace(content.find("doc-"), 4, "dok-"), "Backup con metadati incoerenti"},
        {"notes.json", "not a record", "Record non valido: "},
        {"notes.json", content, "Record registro incoerente"},
        {"big.json", std::string(65537, ' '), "Record registro troppo grande"},
        {"notes.JSON", "not a record", ""},
        {".json", "not a record", ""},
        {".tmp-x.part", "half", ""},
        {"backup-x.bak", "not a backup", ""},
        {rec.document_id + ".json", padded, ""},  // exactly 65,536 bytes
    };
    for (const auto& c : cases) {
        // Saved each time because the last case overwrites the real record, which must then be
        // restored rather than removed.
        std::string keep = testing::read_text(reg / (rec.document_id + ".json"));
        testing::write_text(reg / c.name, c.content);
        std::string err = read_error();
        if (c.message.empty()) {
            EXPECT_EQ(err, "") << c.name;
        } else {
            // rfind at position 0 is a starts-with test for the message prefix.
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.name << ": " << err;
        }
        if (c.name == rec.document_id + ".json") {
            testing::write_text(reg / c.name, keep);
        } else {
            fs::remove(reg / c.name);
        }
    }
    // A link named like a record is not read.
    fs::create_symlink("/nonexistent", reg / "link.json");
    EXPECT_EQ(read_error(), "");
}

// Reads the registry until a listing takes all `count` records from the
// cache, which it does once their files are older than a tick of the file
// system's clock; false when that never comes.
bool listed_from_cache(const std::string& root, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The hit counter is process-wide, so its change over one listing equals count only when
        // every record came from the cache.
        std::uint64_t before = cached_record_hits();
        {
            auto lock = lock_registry(root);
            // A failed lock or read stops the wait at once instead of retrying.
            if (!lock || !read_records_unlocked(root)) return false;
        }
        if (cached_record_hits() - before == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Each case first warms the cache, then changes a record behind it, so a cache that trusted stale
// entries would return the old record or miss the error.
TEST_F(RegistryTest, RecordsChangedBehindTheCacheAreReadAndCheckedAgain) {
    DocumentRecord a = reg_ok("s", "/docs/a.docx");
    DocumentRecord b = reg_ok("s", "/docs/b.docx");
    const fs::path file = reg / (a.document_id + ".json");
    const std::string original = testing::read_text(file);
    // Replaces the first occurrence only, always starting from the original text.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = original;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // all() comes back in document id order, so the expected records are sorted the same way
    // before comparing.
    auto by_id = [](std::vector<DocumentRecord> v) {
        std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.document_id < y.document_id; });
        return v;
    };
    const std::string other_sha = sha256_hex("other bytes");
    const std::string other_id = "doc-00000000-0000-4000-8000-000000000002";
    struct Case {
        const char* change;
        std::string content;  // empty: the record is removed
        bool in_place;        // rewritten in the same file, else renamed over it
        std::string error;    // prefix; empty: the read succeeds
    };
    // The in-place cases keep the size: one 64-character digest for another, one 40-character id
    // for another, so only the content and the modification time show the change.
    const Case cases[] = {
        {"replaced by rename", with("/docs/a.docx", "/docs/c.docx"), false, ""},
        {"same size, in place", with(digest, other_sha), true, ""},
        {"made invalid in place", with("\"schemaVersion\": 1", "\"schemaVersion\": 2"), true,
         "Record registro incoerente"},
        {"made invalid by rename", original.substr(0, original.size() - 1), false, "Record non valido: "},
        {"another id, same size", with(a.document_id, other_id), true, "Record registro incoerente"},
        {"removed", "", false, ""},
    };
    for (const auto& c : cases) {
        testing::write_text(file, original);
        ASSERT_TRUE(listed_from_cache(root, 2)) << c.change;
        if (c.content.empty()) {
            fs::remove(file);
        } else if (c.in_place) {
            struct stat before {};
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
            testing::write_text(file, c.content);
            // The modification time moved on, as an editor or a copy would leave it.
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            times[1].tv_sec += 1;
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            // The same inode proves the edit happened in place, not as a new file.
            ASSERT_EQ(after.st_ino, before.st_ino) << c.change;
        } else {
            // Writing elsewhere and renaming puts a new inode at the record's name.
            testing::write_text(reg / ".swap", c.content);
            fs::rename(reg / ".swap", file);
        }
        std::string err = read_error();
        if (!c.error.empty()) {
            EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.change << ": " << err;
            // Nothing is compared after an expected failure; the next case rewrites the original.
            continue;
        }
        EXPECT_EQ(err, "") << c.change;
        std::vector<DocumentRecord> expected{b};
        if (!c.content.empty()) {
            // The expected record is the one parsed from the new content, so the test relies on
            // the file, not on the cache.
            auto changed = parse_record(c.content);
            ASSERT_TRUE(changed.ok()) << changed.error();
            expected.push_back(*changed);
        }
        EXPECT_EQ(all(), by_id(expected)) << c.change;
    }
    // A record that failed is not kept: put back, it is read and kept again.
    testing::write_text(file, original);
    EXPECT_TRUE(listed_from_cache(root, 2));
    EXPECT_EQ(all(), by_id({a, b}));
}

// Only records strictly below the folder count: not the folder's own path, the sibling /docs/ab
// that merely shares a prefix, another source's record, or a path written with "..".
TEST_F(RegistryTest, RecordsOfAFolderLieStrictlyInsideIt) {
    reg_ok("s", "/docs/a/x.docx");
    reg_ok("s", "/docs/a/sub/y.docx");
    reg_ok("s", "/docs/a");
    reg_ok("s", "/docs/ab/z.docx");
    reg_ok("s", "/docs/a/../a/w.docx");
    reg_ok("other", "/docs/a/o.docx");
    // The folder argument is normalized: a double slash, a trailing slash and "." are accepted,
    // while ".." is refused.
    for (const char* folder : {"/docs/a", "/docs//a/", "/docs/./a"}) {
        auto r = read_docx_records_for_folder(root, "s", folder);
        ASSERT_TRUE(r.ok()) << r.error();
        std::set<std::string> paths;
        for (const auto& rec : *r) paths.insert(rec.original_path);
        EXPECT_EQ(paths, (std::set<std::string>{"/docs/a/x.docx", "/docs/a/sub/y.docx"})) << folder;
    }
    auto bad = read_docx_records_for_folder(root, "s", "/docs/../a");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Percorso cartella Knowledge non valido");
}

// Indexes 0 to 15 go to the first root: 8 even ones register distinct documents and 8 odd ones the
// same document, giving 9 records. Indexes 16 to 23 give the second root 4 distinct documents plus
// one shared, so 5.
TEST_F(RegistryTest, ConcurrentRegistrationsOfOneAndOfManyDocuments) {
    // Two registries at once: each has its lock, the records read share one cache.
    const std::string second = t.str("other/knowledge-cache");
    std::vector<std::thread> threads;
    std::vector<std::string> ids(24);
    for (int i = 0; i < 24; ++i)
        threads.emplace_back([&, i] {
            // Half register the same document, half one each.
            std::string path = i % 2 ? "/docs/same.docx" : "/docs/" + std::to_string(i) + ".docx";
            auto r = register_docx(i < 16 ? root : second, "s", path, cached, digest);
            // An error is kept as text, so a failed registration among the odd indexes would show
            // up as an extra entry in the set.
            ids[i] = r ? r->document_id : "ERR " + r.error();
        });
    for (auto& th : threads) th.join();
    std::set<std::string> same;
    for (int i = 1; i < 16; i += 2) same.insert(ids[i]);
    // Every odd-index thread on the first root must get the same id, so none of the racing
    // registrations created a duplicate.
    EXPECT_EQ(same.size(), 1u);
    EXPECT_EQ(all().size(), 9u);
    auto others = read_docx_records_for_source(second, "s");
    ASSERT_TRUE(others.ok()) << others.error();
    EXPECT_EQ(others->size(), 5u);
}

TEST_F(RegistryTest, TheLockHeldByAnotherProcessIsWaitedFor) {
    DocumentRecord rec = reg_ok("s", "/docs/a.docx");
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const std::string moved_id = "doc-00000000-0000-4000-8000-000000000001";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child takes the lock, says so, and on the parent's word renames
        // the record to another id before it lets go.
        int fd = ::open((reg / ".registry.lock").c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        char c = 'L';
        // The child announces the lock, then blocks until the parent's byte arrives.
        if (::write(to_parent[1], &c, 1) != 1 || ::read(to_child[0], &c, 1) != 1) ::_exit(1);
        // While still locked, the record moves to another id: its content is rewritten with the
        // new id and the old file removed.
        std::string text = testing::read_text(reg / (rec.document_id + ".json"));
        text.replace(text.find(rec.document_id), rec.document_id.size(), moved_id);
        testing::write_text(reg / (moved_id + ".json"), text);
        fs::remove(reg / (rec.document_id + ".json"));
        ::_exit(0);
    }
    // A failed assertion below must not leave the child waiting for good.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};
    // Only the child writes to the parent and reads from it: a child that
    // fails closes its ends, and the parent's read sees the end of the pipe.
    ::close(to_parent[1]);
    ::close(to_child[0]);
    char c;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    // Runs on its own thread, because the registration blocks on the lock the child holds.
    auto pending = std::async(std::launch::async, [&] {
        return register_docx(root, "s", "/docs/a.docx", cached, sha256_hex("new bytes"));
    });
    // Still blocked while the child holds the lock.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // One byte of "go" is enough to release the child.
    ASSERT_EQ(::write(to_child[1], "go", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Disarmed once the child is reaped, so the destructor does not signal a pid that may be
    // reused.
    reaper.pid = 0;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = pending.get();
    ASSERT_TRUE(r.ok()) << r.error();
    // It read the registry only after the child's change.
    EXPECT_EQ(r->document_id, moved_id);
    ::close(to_child[1]);
    ::close(to_parent[0]);
}

// ---- bindings ----------------------------------------------------------------

class BindingTest : public RegistryTest {
protected:
    // An absolute folder inside the temporary tree; its string is the expected bound path.
    fs::path docs = t.dir("docs");
    std::string folder = docs.string();

    KnowledgeFolderBinding bind_ok(const std::string& source, const std::string& path) {
        auto r = bind_knowledge_source_folder(root, source, path);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : KnowledgeFolderBinding{};
    }
    std::string bind_error(const std::string& source, const std::string& path) {
        auto r = bind_knowledge_source_folder(root, source, path);
        return r.ok() ? "" : r.error();
    }
    std::string verify(const std::string& source, const std::string& path) {
        auto r = verify_docx_source_binding(root, source, path);
        return r.ok() ? "" : r.error();
    }
};

TEST_F(BindingTest, BindingOnceAndForGood) {
    KnowledgeFolderBinding b = bind_ok("s", folder);
    EXPECT_EQ(b.folder_path, folder);
    // The binding file is named by the SHA-256 of the source id, so any id, blanks included, maps
    // to a valid file name.
    fs::path file = source_binding_path(root, "s");
    EXPECT_EQ(file.filename().string(), sha256_hex("s") + ".json");
    EXPECT_EQ(testing::read_text(file), "{\n  \"schemaVersion\": 1,\n  \"sourceId\": \"s\",\n  \"folderPath\": \"" + folder + "\"\n}");
    struct stat before {};
    ::stat(file.c_str(), &before);
    // The same folder in other written forms, or through a linked parent.
    fs::path linked_parent = t.link("via", t.root());
    // Trailing slash, "." and a path through a linked parent all name the bound folder, so each
    // returns the same binding without rewriting the file.
    for (const std::string& again : {folder, folder + "/", folder + "/.", (linked_parent / "docs").string()})
        EXPECT_EQ(bind_ok("s", again), b) << again;
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    t.dir("docs/sub");
    // Once bound, a subfolder, a parent or an unrelated folder is refused.
    for (const std::string& other : {t.str("docs/sub"), t.root().string(), t.str("cache")})
        EXPECT_EQ(bind_error("s", other), "Fonte gia' associata a un'altra cartella") << other;
    // A trailing blank names another source.
    EXPECT_NE(source_binding_path(root, "s "), source_binding_path(root, "s"));
    EXPECT_EQ(bind_ok("s ", t.str("cache")).folder_path, t.str("cache"));
}

TEST_F(BindingTest, BindingRefusals) {
    // A link to the folder is refused even though it reaches the right place.
    t.link("link-to-docs", docs);
    t.file("plain-file");
    const std::pair<std::string, std::string> cases[] = {
        {t.str("link-to-docs"), "Cartella Knowledge non regolare"},
        {t.str("plain-file"), "Cartella Knowledge non regolare"},
        {t.str("missing"), "Cartella non disponibile: "},
        {folder + "/../docs", "Percorso cartella non valido"},
        {"docs", "Percorso cartella non valido"},
    };
    for (const auto& [path, message] : cases)
        EXPECT_EQ(bind_error("s", path).rfind(message, 0), 0u) << path << ": " << bind_error("s", path);
    // With a bad id the id error comes first, even though the path is relative too.
    EXPECT_EQ(bind_error(std::string(257, 'x'), "relative"), "ID fonte Knowledge non valido");
    EXPECT_EQ(bind_error(" ", folder), "ID fonte Knowledge non valido");
    // None of these refusals leaves a binding directory under the registry.
    EXPECT_FALSE(fs::exists(reg / "source-folders-v1"));
}

TEST_F(BindingTest, EarlierRecordsMustLieInTheFolder) {
    t.file("docs/a.docx");
    reg_ok("s", t.str("docs/a.docx"));
    // A registered path whose file is gone does not block the binding.
    reg_ok("s", t.str("docs/gone.docx"));  // its file no longer exists: no hindrance
    EXPECT_EQ(bind_ok("s", folder).folder_path, folder);

    reg_ok("t", t.str("elsewhere/b.docx"));
    EXPECT_EQ(bind_error("t", folder), "Record preesistente fuori dalla cartella Knowledge");
    // A record whose file lies elsewhere through a link.
    t.file("outside/c.docx");
    t.link("docs/out", t.path("outside"));
    reg_ok("u", t.str("docs/out/c.docx"));
    // The record's path lies in the folder by name, but its file resolves outside through a link,
    // which blocks the binding.
    EXPECT_EQ(bind_error("u", folder), "Originale preesistente fuori dalla cartella");
}

TEST_F(BindingTest, TheBindingTest) {
    t.file("docs/a.docx");
    t.file("docs/sub/b.docx");
    t.file("outside/secret.docx");
    t.link("docs/link.docx", t.path("docs/a.docx"));
    t.link("docs/escape", t.path("outside"));
    fs::path via = t.link("via", docs);
    // Verification needs a binding; before one exists every document is refused.
    EXPECT_EQ(verify("s", t.str("docs/a.docx")), "Associazione fonte Knowledge mancante");
    bind_ok("s", folder);
    // Accepted: plain files below the folder, however written, or named through a link to the
    // folder. Refused: the folder itself, outside files, "..", relative paths, links and
    // directories in place of a file, paths escaping through a linked directory, and missing
    // files.
    const std::pair<std::string, std::string> cases[] = {
        {t.str("docs/a.docx"), ""},
        {t.str("docs/sub/b.docx"), ""},
        {t.str("docs//sub/./b.docx"), ""},
        {(via / "a.docx").string(), ""},  // named through the link to the bound folder
        {folder, "DOCX fuori dalla cartella Knowledge associata"},
        {t.str("outside/secret.docx"), "DOCX fuori dalla cartella Knowledge associata"},
        {t.str("docs/sub/../a.docx"), "Percorso DOCX non valido"},
        {"docs/a.docx", "Percorso DOCX non valido"},
        {t.str("docs/link.docx"), "DOCX originale non regolare"},
        {t.str("docs/sub"), "DOCX originale non regolare"},
        {t.str("docs/escape/secret.docx"), "Percorso effettivo DOCX fuori dalla fonte"},
        {t.str("docs/missing.docx"), "Documento originale non disponibile: "},
    };
    for (const auto& [path, message] : cases) {
        std::string err = verify("s", path);
        if (message.empty()) {
            EXPECT_EQ(err, "") << path;
        } else {
            EXPECT_EQ(err.rfind(message, 0), 0u) << path << ": " << err;
        }
    }
    EXPECT_EQ(verify(std::string(257, 'x'), t.str("docs/a.docx")), "ID fonte Knowledge non valido");
}

TEST_F(BindingTest, ABadBindingFileFailsEveryOperationOnItsSource) {
    bind_ok("s", folder);
    fs::path file = source_binding_path(root, "s");
    const std::string good = testing::read_text(file);
    const std::pair<std::string, std::string> cases[] = {
        {good + std::string(8193 - good.size(), ' '), "Associazione fonte non sicura"},
        {good + std::string(8192 - good.size(), ' '), ""},
        {std::string(good).replace(good.find("\"s\""), 3, "\"t\""), "Associazione fonte incoerente"},
        {std::string(good).replace(good.find(": 1"), 3, ": 2"), "Associazione fonte incoerente"},
        {"[]", "Associazione fonte non valida: "},
        {"{\"schemaVersion\": 1, \"sourceId\": \"s\"}", "Associazione fonte non valida: "},
    };
    for (const auto& [content, message] : cases) {
        testing::write_text(file, content);
        auto r = read_knowledge_source_folder(root, "s");
        if (message.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << message;
            EXPECT_EQ(r.error().rfind(message, 0), 0u) << r.error();
            // Binding hits the same error, so a bad binding file is never overwritten by a new
            // binding.
            EXPECT_EQ(bind_error("s", folder).rfind(message, 0), 0u);
        }
    }
    fs::remove(file);
    // A link at the binding file's name is refused even though its target is missing.
    fs::create_symlink(t.path("elsewhere.json"), file);
    EXPECT_EQ(bind_error("s", folder), "Associazione fonte non sicura");
}

TEST_F(BindingTest, RecordsOfTheBoundFolder) {
    t.file("docs/a.docx");
    t.dir("other");
    auto none = read_bound_docx_records_for_folder(root, "s", folder);
    ASSERT_FALSE(none.ok());
    // Without a binding, reading the folder's records fails instead of listing them.
    EXPECT_EQ(none.error(), "Associazione Knowledge non presente");
    bind_ok("s", folder);
    reg_ok("s", t.str("docs/a.docx"));
    fs::path via = t.link("via", docs);
    // Registered under the link's name, it still counts as a record of the bound folder.
    reg_ok("s", (via / "b.docx").string());
    auto r = read_bound_docx_records_for_folder(root, "s", folder);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->size(), 2u);  // documents named through the link count too
    // Naming the bound folder through the link itself is refused.
    auto link_itself = read_bound_docx_records_for_folder(root, "s", t.str("via"));
    EXPECT_EQ(link_itself.ok() ? "" : link_itself.error(), "Cartella Knowledge non regolare");
    auto other = read_bound_docx_records_for_folder(root, "s", t.str("other"));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "La cartella non corrisponde alla fonte Knowledge associata");
}

}  // namespace
}  // namespace tamsel

// A process importing documents is killed at random moments; whatever it was
// doing, the knowledge store it leaves behind reads back whole: every record
// reads, every committed document is registered and its cached text verifies.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "knowledge_cache/knowledge_cache.h"
#include "knowledge_import/knowledge_import.h"
#include "knowledge_recovery/knowledge_recovery.h"
#include "knowledge_registry/knowledge_registry.h"
#include "support/docx_fixture.h"
#include "support/temp_tree.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

constexpr int kDocuments = 24;
constexpr int kKills = 6;

// Reads the indexes of committed imports the child reports, one byte each,
// waiting at most `limit` for each.
bool read_commits(int fd, int count, std::set<int>& committed, std::chrono::milliseconds limit) {
    for (int i = 0; i < count; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        unsigned char index;
        if (::read(fd, &index, 1) != 1) return false;
        committed.insert(index);
    }
    return true;
}

TEST(KnowledgeCrash, AKilledImporterLosesNoCommittedDocument) {
    TempTree t;
    const std::string root = t.str("knowledge-cache");
    const fs::path docs = t.dir("docs");
    // Two contents per document: re-imports alternate, so registrations
    // replace records (backup and rename) as well as create them.
    std::vector<std::string> paths;
    std::vector<std::array<std::string, 2>> contents;
    for (int i = 0; i < kDocuments; ++i) {
        paths.push_back((docs / ("doc" + std::to_string(i) + ".docx")).string());
        contents.push_back({testing::docx_with_text("Documento " + std::to_string(i) + " prima versione"),
                            testing::docx_with_text("Documento " + std::to_string(i) + " seconda versione")});
        std::ofstream(paths.back(), std::ios::binary) << contents.back()[0];
    }
    ASSERT_TRUE(knowledge_registry::bind_knowledge_source_folder(root, "s", docs.string()).ok());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::set<int> committed;

    for (int kill = 0; kill < kKills; ++kill) {
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const unsigned child_seed = rng();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            std::mt19937 child_rng(child_seed);
            for (;;) {
                int i = static_cast<int>(child_rng() % kDocuments);
                const std::string& bytes = contents[i][child_rng() % 2];
                auto r = knowledge_import::import_and_register_docx_from_bytes(root, "s", paths[i], bytes);
                if (!r) ::_exit(2);
                unsigned char index = static_cast<unsigned char>(i);
                if (::write(pipefd[1], &index, 1) != 1) ::_exit(3);
            }
        }
        ::close(pipefd[1]);
        // Let it commit a few, then kill it at a random moment in its work.
        bool alive = read_commits(pipefd[0], 1 + static_cast<int>(rng() % 40), committed, std::chrono::seconds(20));
        // An import takes about a millisecond: a random pause of up to three
        // spreads the kill over every step of the next one.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Commits reported just before the kill still count.
        for (unsigned char index; ::read(pipefd[0], &index, 1) == 1;) committed.insert(index);
        ::close(pipefd[0]);
        ASSERT_TRUE(alive) << "the importer failed or stalled";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the importer ended on its own";

        auto listing = knowledge_recovery::recover_registered_docx_for_folder(root, "s", docs.string());
        ASSERT_TRUE(listing.ok()) << listing.error();
        std::set<std::string> registered;
        for (const auto& item : *listing) {
            EXPECT_TRUE(item.text.has_value()) << item.record.original_path << ": " << item.cache_error.value_or("");
            EXPECT_EQ(item.original_status, "present");
            registered.insert(item.record.original_path);
        }
        for (int i : committed) EXPECT_TRUE(registered.count(paths[i])) << paths[i];
    }
    // The store is still usable: every document imports (reusing its versions).
    for (int i = 0; i < kDocuments; ++i) {
        auto r = knowledge_import::import_and_register_docx_from_bytes(root, "s", paths[i], contents[i][0]);
        ASSERT_TRUE(r.ok()) << r.error();
    }
}

}  // namespace
}  // namespace tamsel

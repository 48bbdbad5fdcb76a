// A process extracting documents is killed at random moments; the store it
// leaves behind reads back whole: every cache entry passes its tests, and
// every document it extracted comes back from the recovery with its newest
// verified extraction.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "knowledge_structured/extraction_answer.h"
#include "knowledge_structured/result_cache.h"
#include "knowledge_structured_registry/structured_recovery.h"
#include "support/structured_fixture.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured {
namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 24;
constexpr int kKills = 6;

// Reads the indexes of completed extractions the child reports, one byte
// each, waiting at most `limit` for each.
bool read_done(int fd, int count, std::set<int>& done, std::chrono::milliseconds limit) {
    for (int i = 0; i < count; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        unsigned char index;
        if (::read(fd, &index, 1) != 1) return false;
        done.insert(index);
    }
    return true;
}

using StructuredCrash = testing::StructuredTest;

TEST_F(StructuredCrash, AKilledExtractionLeavesEveryVerifiedExtractionRecoverable) {
    fake(testing::answer_ok_script());
    std::vector<std::string> paths;
    for (int i = 0; i < kDocuments; ++i)
        paths.push_back(doc("foglio" + std::to_string(i) + (i % 2 ? ".csv" : ".pdf"), "contenuto " + std::to_string(i)));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::set<int> done;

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
                if (!extract_structured_for_knowledge(app, resources, paths[i], "s")) ::_exit(2);
                unsigned char index = static_cast<unsigned char>(i);
                if (::write(pipefd[1], &index, 1) != 1) ::_exit(3);
            }
        }
        ::close(pipefd[1]);
        bool alive = read_done(pipefd[0], 1 + static_cast<int>(rng() % 12), done, std::chrono::seconds(20));
        // A fresh extraction takes a few milliseconds (the program's run), a
        // cached one far less: a pause of up to ten spreads the kill over
        // every step of both.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 10'000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        for (unsigned char index; ::read(pipefd[0], &index, 1) == 1;) done.insert(index);
        ::close(pipefd[0]);
        ASSERT_TRUE(alive) << "the extraction failed or stalled";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the extraction ended on its own";

        for (const auto& e : fs::directory_iterator(fs::path(root()) / kResultCacheDir)) {
            if (e.path().filename().string().starts_with(".tmp-")) continue;  // an interrupted write
            EXPECT_TRUE(read_answer_json(testing::read_text(e.path()))) << e.path();
        }
        auto recovered = knowledge_structured_registry::recover(root(), "s", docs.string(), paths, {});
        ASSERT_TRUE(recovered.ok()) << recovered.error();
        std::set<std::string> back;
        for (const auto& item : *recovered) {
            EXPECT_EQ(item.original_sha256, sha256_hex(testing::read_text(item.path)));
            back.insert(item.path);
        }
        for (int i : done) EXPECT_TRUE(back.count(paths[i])) << paths[i];
    }
}

}  // namespace
}  // namespace tamsel::knowledge_structured

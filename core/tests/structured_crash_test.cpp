// A process extracting documents is killed at random moments; the store it
// leaves behind reads back whole: every cache entry passes its tests, and
// every document it extracted comes back from the recovery with its newest
// verified extraction.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "knowledge_structured/extraction_answer.h"
#include "knowledge_structured/result_cache.h"
#include "knowledge_structured_registry/structured_recovery.h"
#include "support/kill_at_random.h"
#include "support/structured_fixture.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured {
namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 24;
constexpr int kKills = 6;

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
        // A fresh extraction takes a few milliseconds (the program's run), a
        // cached one far less: a pause of up to ten spreads the kill over
        // every step of both.
        auto killed = testing::kill_at_random(
            rng,
            [&](std::mt19937& child_rng) {
                int i = static_cast<int>(child_rng() % kDocuments);
                return extract_structured_for_knowledge(app, resources, paths[i], "s").ok() ? i : -1;
            },
            1 + static_cast<int>(rng() % 12), std::chrono::microseconds(10'000), done);
        ASSERT_EQ(killed, "");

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

// A process importing documents is killed at random moments; whatever it was
// doing, the knowledge store it leaves behind reads back whole: every record
// reads, every committed document is registered and its cached text verifies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "knowledge_cache/knowledge_cache.h"
#include "knowledge_import/knowledge_import.h"
#include "knowledge_recovery/knowledge_recovery.h"
#include "knowledge_registry/knowledge_registry.h"
#include "support/docx_fixture.h"
#include "support/kill_at_random.h"
#include "support/temp_tree.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

constexpr int kDocuments = 24;
constexpr int kKills = 6;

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
        // Let it commit a few, then kill it at a random moment in its work:
        // an import takes about a millisecond, so a pause of up to three
        // spreads the kill over every step of the next one.
        auto killed = testing::kill_at_random(
            rng,
            [&](std::mt19937& child_rng) {
                int i = static_cast<int>(child_rng() % kDocuments);
                const std::string& bytes = contents[i][child_rng() % 2];
                return knowledge_import::import_and_register_docx_from_bytes(root, "s", paths[i], bytes).ok() ? i : -1;
            },
            1 + static_cast<int>(rng() % 40), std::chrono::microseconds(3000), committed);
        ASSERT_EQ(killed, "");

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

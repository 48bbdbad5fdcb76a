/*
 * Tests the model catalogue, the file digest and the on-disk model status lists against real files
 * in a temporary tree. The real catalogue is checked for order, size limits and pinned download
 * addresses. The fixture's TestCatalogue supplies three small entries, alpha, beta and gamma, and
 * points the app's local data directory into the tree. Each test lays out files under data/models,
 * then reads the full list, the quick list or one verified model. The full form must read file
 * contents, so an unreadable file fails it while the quick form, which only looks at what stands
 * at each name, still succeeds.
 */
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "model_manager/catalogue.h"
#include "model_manager/model_files.h"
#include "model_manager/model_status.h"
#include "support/temp_tree.h"
#include "support/test_app.h"
#include "support/test_models.h"
#include "util/sha256.h"

namespace tamsel {
namespace {

using model_manager::calculate_sha256;
using model_manager::catalogue;
using model_manager::find_model;
using model_manager::get_managed_models;
using model_manager::get_managed_models_quick;
using model_manager::verified_model;
using tamsel::testing::TempTree;
using tamsel::testing::TestApp;
using tamsel::testing::TestCatalogue;
using tamsel::testing::test_model;

TEST(ModelCatalogue, HoldsTheThreeModelsInOrderWithPinnedAddresses) {
    auto models = catalogue();
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].id, "qwen3-4b-instruct-2507");
    EXPECT_EQ(models[1].id, "qwen35-4b");
    EXPECT_EQ(models[2].id, "qwen35-9b");
    EXPECT_EQ(models[0].max_bytes, 3'000'000'000ULL);
    EXPECT_EQ(models[1].max_bytes, 3'200'000'000ULL);
    EXPECT_EQ(models[2].max_bytes, 6'200'000'000ULL);
    // Each address must pin a 40-hex-digit revision after resolve/, and group 2, everything after
    // that revision, must equal the entry's file name.
    const std::regex address("^https://huggingface\\.co/(bartowski|unsloth)/[^/]+-GGUF/resolve/[0-9a-f]{40}/(.+)$");
    for (const CatalogueModel& m : models) {
        std::smatch match;
        std::string url(m.download_url);
        ASSERT_TRUE(std::regex_match(url, match, address)) << url;
        EXPECT_EQ(match[2].str(), m.file_name);
        EXPECT_TRUE(is_sha256_hex(m.expected_sha256, true));
    }
    // Only the first and last entries have their publisher fixed; the middle one may match either
    // alternative the regex allows.
    EXPECT_NE(models[0].download_url.find("/bartowski/"), std::string_view::npos);
    EXPECT_NE(models[2].download_url.find("/unsloth/"), std::string_view::npos);
}

TEST(ModelCatalogue, FindsOnlyExactIds) {
    auto found = find_model("qwen35-4b");
    ASSERT_TRUE(found);
    // This compares addresses: the result points at the catalogue's own entry, not at a copy of
    // it.
    EXPECT_EQ(*found, &catalogue()[1]);  // the entry itself
    // A case change, a leading or trailing space, a shorter or longer id and the empty string all
    // miss, so matching is exact, with no trimming or case folding.
    for (const char* id : {"Qwen35-4b", " qwen35-4b", "qwen35-4b ", "qwen35-4", "qwen35-4bb", ""}) {
        auto r = find_model(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "Modello non presente nel catalogo");
    }
}

TEST(ModelDigest, HashesWholeFilesAcrossBlocksAndReportsSystemErrors) {
    TempTree tree;
    // 3 * 128 * 1024 + 17 = 393233 bytes, three 128 KiB chunks plus a 17-byte tail, so a blockwise
    // reader has to fold several full reads and one short read into a single digest.
    const std::string big = tamsel::testing::model_bytes(3 * 128 * 1024 + 17, 5);
    // The empty file must hash like any other content rather than fail.
    for (const std::string& content : {std::string(), std::string("abc"), big}) {
        auto digest = calculate_sha256(tree.file("f", content));
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, sha256_hex(content));
    }
    // The link is followed: after the loop f holds big, so hashing the link must give big's
    // digest.
    auto via_link = calculate_sha256(tree.link("l", tree.path("f")));
    ASSERT_TRUE(via_link);
    EXPECT_EQ(*via_link, sha256_hex(big));

    // Failures carry the system message followed by "(os error N)", as both the missing path and
    // the directory show.
    auto missing = calculate_sha256(tree.path("none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto directory = calculate_sha256(tree.dir("d"));
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

// Alpha's 1000 bytes on disk later show that the second argument to test_model is the content
// size, so beta holds 200'000 bytes and gamma 10.
class ModelStatusTest : public ::testing::Test {
protected:
    ModelStatusTest()
        : catalogue_({test_model("alpha", 1000, 1), test_model("beta", 200'000, 2), test_model("gamma", 10, 3)}) {
        // Only the path is set; nothing is created, which the first test relies on when it checks
        // that data still does not exist.
        app_.app_dirs.local_data = tree_.path("data");
    }
    std::filesystem::path models() const { return tree_.path("data/models"); }
    // The file goes under the exact name the catalogue gives entry i, the name both lists look
    // for.
    std::filesystem::path write(std::size_t i, const std::string& content) {
        return tree_.file("data/models/" + catalogue_.model(i).file_name, content);
    }

    TempTree tree_;
    TestApp app_;
    TestCatalogue catalogue_;
};

TEST_F(ModelStatusTest, WithoutModelsFolderEverythingIsAbsentAndNothingIsCreated) {
    auto full = get_managed_models(app_);
    auto quick = get_managed_models_quick(app_);
    ASSERT_TRUE(full && quick);
    // The full form has camelCase keys in fixed order, an empty downloadUrl for test entries and
    // null for an unknown size; the quick form below keeps only id, name and filePresent.
    EXPECT_EQ(to_json(*full),
              R"([{"id":"alpha","name":"Test alpha","fileName":"alpha.gguf","downloadUrl":"","expectedSha256":")" +
                  catalogue_.model(0).digest +
                  R"(","filePresent":false,"installed":false,"bytesOnDisk":null},)"
                  R"({"id":"beta","name":"Test beta","fileName":"beta.gguf","downloadUrl":"","expectedSha256":")" +
                  catalogue_.model(1).digest +
                  R"(","filePresent":false,"installed":false,"bytesOnDisk":null},)"
                  R"({"id":"gamma","name":"Test gamma","fileName":"gamma.gguf","downloadUrl":"","expectedSha256":")" +
                  catalogue_.model(2).digest + R"(","filePresent":false,"installed":false,"bytesOnDisk":null}])");
    EXPECT_EQ(to_json(*quick), R"([{"id":"alpha","name":"Test alpha","filePresent":false},)"
                               R"({"id":"beta","name":"Test beta","filePresent":false},)"
                               R"({"id":"gamma","name":"Test gamma","filePresent":false}])");
    // Reading status must not create the data or models folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(tree_.path("data")));
}

TEST_F(ModelStatusTest, ListsFollowWhatStandsAtEachName) {
    // alpha: a link to an intact copy elsewhere; beta: truncated; gamma: a directory.
    tree_.file("elsewhere/alpha", catalogue_.model(0).content);
    // The status follows the link, so alpha counts as present and installed with its target's 1000
    // bytes.
    tree_.link("data/models/alpha.gguf", tree_.path("elsewhere/alpha"));
    // Beta keeps 150'000 of its 200'000 bytes: it is present with its real size but not installed,
    // since its digest differs.
    write(1, catalogue_.model(1).content.substr(0, 150'000));
    // A directory at the final name counts as absent in both lists, not as an error.
    tree_.dir("data/models/gamma.gguf");
    // A part file beside a final name changes nothing.
    tree_.file("data/models/gamma.gguf.part", catalogue_.model(2).content);

    auto full = get_managed_models(app_);
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->size(), 3u);
    EXPECT_TRUE((*full)[0].file_present && (*full)[0].installed);
    EXPECT_EQ((*full)[0].bytes_on_disk, 1000u);
    EXPECT_TRUE((*full)[1].file_present);
    EXPECT_FALSE((*full)[1].installed);
    EXPECT_EQ((*full)[1].bytes_on_disk, 150'000u);
    EXPECT_FALSE((*full)[2].file_present || (*full)[2].installed || (*full)[2].bytes_on_disk);

    auto quick = get_managed_models_quick(app_);
    ASSERT_TRUE(quick);
    EXPECT_EQ(to_json(*quick), R"([{"id":"alpha","name":"Test alpha","filePresent":true},)"
                               R"({"id":"beta","name":"Test beta","filePresent":true},)"
                               R"({"id":"gamma","name":"Test gamma","filePresent":false}])");
}

// A link to itself makes the status lookup fail with a loop error. Unlike absence, this is not
// read as "not present": both lists fail with the same prefixed message, even though alpha is
// intact.
TEST_F(ModelStatusTest, StatusFailuresOtherThanAbsenceFailTheWholeList) {
    write(0, catalogue_.model(0).content);
    tree_.link("data/models/beta.gguf", tree_.path("data/models/beta.gguf"));  // a loop
    const std::string expected = "Impossibile leggere il modello locale: Too many levels of symbolic links (os error 40)";
    auto full = get_managed_models(app_);
    auto quick = get_managed_models_quick(app_);
    ASSERT_FALSE(full);
    ASSERT_FALSE(quick);
    EXPECT_EQ(full.error(), expected);
    EXPECT_EQ(quick.error(), expected);
}

TEST_F(ModelStatusTest, UnreadableFileIsPresentQuicklyAndFailsTheDigest) {
    // Mode 0 clears every permission bit; the loop below adds others_exec to each folder on the
    // way, so the unprivileged identity can reach the name and only opening the file fails.
    auto path = write(0, catalogue_.model(0).content);
    ::chmod(path.c_str(), 0);
    for (const auto& dir : {tree_.root(), tree_.path("data"), models()})
        std::filesystem::permissions(dir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    // Root reads every file: checks on this thread run as nobody meanwhile.
    struct AsNobody {
        // Each call returns the previous filesystem id, kept in the member so the destructor can
        // restore both ids when the test ends.
        int uid = ::setfsuid(65534);
        int gid = ::setfsgid(65534);
        ~AsNobody() {
            ::setfsgid(gid);
            ::setfsuid(uid);
        }
    } as_nobody;
    // The quick list only needs the name to exist, so it succeeds. The full list and
    // verified_model must read the file and fail with the bare permission error, without the
    // status prefix.
    auto quick = get_managed_models_quick(app_);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_TRUE((*quick)[0].file_present);
    auto full = get_managed_models(app_);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Permission denied (os error 13)");
    auto verified = verified_model(app_, "alpha");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "Permission denied (os error 13)");
}

TEST_F(ModelStatusTest, VerifiedModelVouchesOnlyForAnIntactRegularFile) {
    struct Case {
        const char* what;
        std::string id;
        std::function<void()> arrange;
        std::string error;  // empty: verified
    };
    // The unknown id differs from alpha only in case. A directory reads as not installed, while an
    // empty file or one missing its first byte is present but fails the checksum.
    const Case cases[] = {
        {"unknown id", "Alpha", [] {}, "Modello non presente nel catalogo"},
        {"absent", "alpha", [] {}, "Modello Test alpha non installato"},
        {"directory", "alpha", [&] { tree_.dir("data/models/alpha.gguf"); }, "Modello Test alpha non installato"},
        {"empty file", "alpha", [&] { write(0, ""); }, "Modello GGUF non valido: checksum errato"},
        {"truncated", "alpha", [&] { write(0, catalogue_.model(0).content.substr(1)); },
         "Modello GGUF non valido: checksum errato"},
        {"intact", "alpha", [&] { write(0, catalogue_.model(0).content); }, ""},
    };
    for (const Case& c : cases) {
        // Each case starts without a models folder; remove_all on a missing path removes nothing
        // and raises no error, so the first cases start clean too.
        std::filesystem::remove_all(models());
        c.arrange();
        auto r = verified_model(app_, c.id);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            // On success the result points at the catalogue item itself and gives its path under
            // the models folder.
            EXPECT_EQ(r->item, &catalogue_.item(0)) << c.what;
            EXPECT_EQ(r->path, models() / "alpha.gguf") << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
}

// Every operation fails when no local data directory is set, and verified_model names that
// directory in its error even for an id from the real catalogue.
TEST(ModelStatus, UnresolvedDataDirectoryFailsEveryOperation) {
    TestApp app;  // no local data directory
    EXPECT_FALSE(get_managed_models(app));
    EXPECT_FALSE(get_managed_models_quick(app));
    auto verified = verified_model(app, "qwen35-9b");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "Directory dati locali non disponibile");
}

}  // namespace
}  // namespace tamsel

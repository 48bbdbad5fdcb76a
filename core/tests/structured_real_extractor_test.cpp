// The structured commands with the real extractor program, found where the
// app looks for it: in the resource folder beside this test program (a build
// without the extractor skips these tests).
#include <gtest/gtest.h>

#include "config/directories.h"
#include "knowledge_structured/extractor_runner.h"
#include "knowledge_structured/structured_commands.h"
#include "knowledge_structured_registry/structured_recovery.h"
#include "support/structured_fixture.h"
#include "util/sha256.h"

namespace tamsel::knowledge_structured {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Runs the structured commands against the real extractor in the resolved resource folder, and
// skips every test when that folder lacks the program.
class RealExtractor : public testing::StructuredTest {
protected:
    void SetUp() override {
        StructuredTest::SetUp();
        auto dir = resolve_resource_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        // GTEST_SKIP in SetUp skips the test body that would follow.
        if (!sidecar_path(*dir).ok()) GTEST_SKIP() << "no qv-extractor in " << dir->string();
        // From here on, the commands look for the program in the real resource folder instead of
        // the fixture's.
        resources = *dir;
    }
    // Copies a fixture document into the documents folder under the same name and returns its
    // path.
    std::string fixture(const std::string& name) {
        return doc(name, testing::read_text(fs::path(TAMSEL_EXTRACTOR_FIXTURES) / name));
    }
};

// Each file is extracted twice, the second time as a cache hit with the same result, so four
// records are registered in all.
TEST_F(RealExtractor, PdfAndWorkbookExtractedCachedRegisteredPreviewedAndRecovered) {
    const std::string pdf = fixture("testo-tre-pagine.pdf");
    const std::string xlsx = fixture("cartella.xlsx");
    const std::string pdf_sha = sha256_hex(testing::read_text(pdf));

    std::map<std::string, ordered_json> first;
    for (const std::string& path : {pdf, xlsx}) {
        first[path] = extract_ok(path);
        EXPECT_EQ(first[path]["cacheHit"], false) << path;
        EXPECT_EQ(first[path]["result"]["status"], "ok") << path;
        EXPECT_EQ(first[path]["originalSha256"], sha256_hex(testing::read_text(path)));
        auto again = extract_ok(path);
        EXPECT_EQ(again["cacheHit"], true) << path;
        EXPECT_EQ(again["result"], first[path]["result"]) << path;
    }
    // The three-page PDF yields three texts.
    EXPECT_EQ(first[pdf]["result"]["texts"].size(), 3u);
    EXPECT_FALSE(first[xlsx]["result"]["tables"].empty());
    EXPECT_EQ(record_files().size(), 4u);

    auto page = render_knowledge_pdf_page(app, resources, pdf, "s", pdf_sha, 1);
    ASSERT_TRUE(page.ok()) << page.error();
    auto image = ordered_json::parse(*page);
    EXPECT_EQ(image["page"], 1);
    EXPECT_EQ(image["pageCount"], 3);
    EXPECT_GT(image["width"].get<int>(), 0);
    EXPECT_TRUE(image["image"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
    auto past = render_knowledge_pdf_page(app, resources, pdf, "s", pdf_sha, 4);
    // A page past the end is refused by the program itself, and its message comes back after the
    // local extractor prefix.
    EXPECT_EQ(past.ok() ? "" : past.error(), "Estrattore locale: Pagina 4 non presente: il PDF ha 3 pagine\n");

    // A later run fails (no program in this resource folder): the registered
    // extractions come back from the cache.
    resources = t.dir("senza-estrattore");
    EXPECT_EQ(extract_error(fixture("cartella.ods")), kMissingExtractor);
    auto recovered =
        knowledge_structured_registry::recover(root(), "s", docs.string(), {pdf, xlsx, docs / "cartella.ods"}, {});
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    ASSERT_EQ(recovered->size(), 2u);
    for (const auto& item : *recovered)
        EXPECT_EQ(ordered_json::parse(item.result), first[item.path]["result"]) << item.path;
}

}  // namespace
}  // namespace tamsel::knowledge_structured

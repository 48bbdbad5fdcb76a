#pragma once
// A knowledge folder bound to source "s" inside the granted scope, a data
// directory and a resource folder of the test's own, for the structured
// extraction commands, the structured registry and its recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "knowledge_registry/knowledge_registry.h"
#include "knowledge_structured/structured_commands.h"
#include "knowledge_structured_registry/structured_registry.h"
#include "lib/scope/granted_scope.h"
#include "fake_extractor.h"
#include "file_text.h"
#include "temp_tree.h"
#include "test_app.h"

namespace tamsel::testing {

class StructuredTest : public ::testing::Test {
protected:
    TempTree t;
    TestApp app;
    std::shared_ptr<GrantedScope> scope = std::make_shared<GrantedScope>();
    std::filesystem::path docs = t.dir("docs");
    std::filesystem::path resources = t.dir("resources");

    void SetUp() override {
        app.app_dirs.local_data = t.dir("data");
        app.shared.manage(scope);
        ASSERT_TRUE(scope->allow_directory(docs, true).ok());
        bind("s");
    }

    std::string root() const { return (app.app_dirs.local_data / "knowledge-cache").string(); }

    void bind(const std::string& source, const std::filesystem::path& folder = {}) {
        auto r = knowledge_registry::bind_knowledge_source_folder(root(), source, (folder.empty() ? docs : folder).string());
        ASSERT_TRUE(r.ok()) << r.error();
    }

    std::string doc(const std::string& name, const std::string& content) {
        write_text(docs / name, content);
        return (docs / name).string();
    }

    void fake(const std::string& body) { write_fake_extractor(resources, body); }
    // The fake answers a valid extraction and counts its runs in "runs".
    void counting_fake(const std::string& text = "testo estratto") {
        fake("echo run >> \"" + (resources / "runs").string() + "\"\n" + answer_ok_script(text));
    }
    std::size_t runs() const {
        std::string log = read_text(resources / "runs");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    Result<std::string> extract(const std::string& path, const std::string& source = "s") {
        return knowledge_structured::extract_structured_for_knowledge(app, resources, path, source);
    }
    // The StructuredImport of a successful extraction, parsed.
    nlohmann::ordered_json extract_ok(const std::string& path, const std::string& source = "s") {
        auto r = extract(path, source);
        EXPECT_TRUE(r.ok()) << path << ": " << r.error();
        return r.ok() ? nlohmann::ordered_json::parse(*r) : nlohmann::ordered_json();
    }
    std::string extract_error(const std::string& path, const std::string& source = "s") {
        auto r = extract(path, source);
        return r.ok() ? "(riuscita)" : r.error();
    }

    // The record files of a source's registry folder, in name order.
    std::vector<std::filesystem::path> record_files(const std::string& source = "s") const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(knowledge_structured_registry::folder(root(), source), ec))
            out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace tamsel::testing

/*
 * Checks dispatch_command, which matches a command name exactly, reads its JSON arguments and
 * answers each handled command once through the resolver it is given. Every test gets a fresh
 * TestApp with a ManagedRuntime registered in SetUp. The call helper joins spawned tasks before
 * returning, so answers from background commands are counted. Together the tests cover name
 * matching, the wording of argument errors, immediate versus background commands, and which task
 * lane each kind of long wait uses.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "model_runtime/managed_runtime.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

using testing::RecordingResolver;
using testing::TestApp;

// Pairs dispatch_command's return value with the resolver that recorded the answers.
struct Call {
    bool handled;
    std::shared_ptr<RecordingResolver> resolver;
};

class DispatcherTest : public ::testing::Test {
protected:
    TestApp app;
    // Runtime commands read this registered state; a new ManagedRuntime reports status "stopped"
    // in the immediate-command test.
    void SetUp() override { app.shared.manage(std::make_shared<ManagedRuntime>()); }

    // Arguments default to an empty object, which is enough for commands with no required keys.
    Call call(std::string name, nlohmann::json args = nlohmann::json::object()) {
        auto resolver = std::make_shared<RecordingResolver>();
        // The return value says whether the name matched a command, not whether the command
        // succeeded.
        bool handled = dispatch_command(CommandMessage{std::move(name), std::move(args), &app, resolver});
        // Without this join a background command's answer could arrive after the checks.
        app.join_tasks();
        return {handled, resolver};
    }
};

// Every listed name, even with empty arguments, gets exactly one answer, either a result or an
// error.
TEST_F(DispatcherTest, HandlesExactlyTheNineteenNames) {
    ASSERT_EQ(command_names().size(), 19u);
    for (std::string_view name : command_names()) {
        Call c = call(std::string(name));
        EXPECT_TRUE(c.handled) << name;
        EXPECT_EQ(c.resolver->answers(), 1) << name;
    }
}

// Matching is exact: case, surrounding spaces, prefixes, suffixes and plugin-style names all miss.
TEST_F(DispatcherTest, RefusesNamesThatOnlyResembleACommand) {
    for (const char* name : {"Open_external_link", "open_external_link ", " open_external_link", "open_external",
                             "get_system_diagnostics_", "", "plugin:fs|read_dir", "GET_SYSTEM_DIAGNOSTICS"}) {
        Call c = call(name, {{"url", "https://example.com"}});
        EXPECT_FALSE(c.handled) << name;
        // An unmatched name gets no answer at all, not an error answer.
        EXPECT_EQ(c.resolver->answers(), 0) << name;
    }
    // Even with a valid url argument, no link was opened by any near-miss name.
    EXPECT_TRUE(app.fake_opener.opened.empty());
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyAndCommandAndStopTheCommand) {
    // Each case names the command, its arguments, the key expected to be blamed and the expected
    // reason.
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* key;
        std::string reason;
    };
    // An array in place of the argument object reads as every key missing, and a string value
    // longer than 55 bytes is cut to 55 followed by "...".
    const Case cases[] = {
        {"open_external_link", nlohmann::json::object(), "url", "missing required key url"},
        {"open_external_link", {{"url", 5}}, "url", "invalid type: integer `5`, expected a string"},
        {"open_external_link", {{"url", nullptr}}, "url", "invalid type: null, expected a string"},
        {"open_external_link", nlohmann::json::array(), "url", "missing required key url"},
        // the first key in reading order decides
        {"import_docx_for_knowledge", nlohmann::json::object(), "path", "missing required key path"},
        {"import_docx_for_knowledge", {{"path", "/a.docx"}}, "sourceId", "missing required key sourceId"},
        {"render_knowledge_pdf_page", {{"path", "p"}, {"sourceId", "s"}, {"expectedSha256", "h"}, {"page", -1}},
         "page", "invalid value: integer `-1`, expected u32"},
        {"render_knowledge_pdf_page", {{"path", "p"}, {"sourceId", "s"}, {"expectedSha256", "h"}, {"page", 1.5}},
         "page", "invalid type: floating point `1.5`, expected u32"},
        {"render_knowledge_pdf_page", {{"path", "p"}, {"sourceId", "s"}, {"expectedSha256", "h"}, {"page", "3"}},
         "page", "invalid type: string \"3\", expected u32"},
        {"render_knowledge_pdf_page",
         {{"path", "p"}, {"sourceId", "s"}, {"expectedSha256", "h"}, {"page", 4294967296ULL}},
         "page", "invalid value: integer `4294967296`, expected u32"},
        {"recover_registered_structured_for_knowledge",
         {{"sourceId", "s"}, {"folderPath", "/f"}, {"failedPaths", {"a", 1}}, {"failedDirectories", {}}},
         "failedPaths", "invalid type: integer `1`, expected a string"},
        {"recover_registered_structured_for_knowledge",
         {{"sourceId", "s"}, {"folderPath", "/f"}, {"failedPaths", "a"}, {"failedDirectories", {}}},
         "failedPaths", "invalid type: string \"a\", expected a sequence"},
        {"cancel_managed_model", {{"modelId", false}}, "modelId", "invalid type: boolean `false`, expected a string"},
        // a long value is cut, never inside a character
        {"render_knowledge_pdf_page",
         {{"path", "p"}, {"sourceId", "s"}, {"expectedSha256", "h"}, {"page", std::string(55, 'a') + "\u00e8\u00e8"}},
         "page", "invalid type: string \"" + std::string(55, 'a') + "..., expected u32"},
    };
    // A bad argument still counts as handled and gets one failing answer.
    for (const Case& c : cases) {
        Call r = call(c.name, c.args);
        EXPECT_TRUE(r.handled);
        ASSERT_EQ(r.resolver->answers(), 1) << c.name;
        EXPECT_FALSE(r.resolver->ok());
        // The message names the key and the command in backquotes, then gives the reason.
        EXPECT_EQ(r.resolver->text(),
                  std::string("invalid args `") + c.key + "` for command `" + c.name + "`: " + c.reason);
    }
    // Argument errors stop the command before its body, so no link is ever opened.
    EXPECT_TRUE(app.fake_opener.opened.empty());
}

TEST_F(DispatcherTest, ArgumentsThatReadPassToTheBody) {
    // page 0 and empty lists are valid arguments; the body (not in this build) decides
    Call pdf = call("render_knowledge_pdf_page",
                    {{"path", "p"}, {"sourceId", "s"}, {"expectedSha256", "h"}, {"page", 0}});
    // Arguments that read correctly reach the body, whose answer in this build is
    // kUnavailableInThisBuild.
    EXPECT_EQ(pdf.resolver->text(), kUnavailableInThisBuild);
    Call rec = call("recover_registered_structured_for_knowledge",
                    {{"sourceId", "s"}, {"folderPath", "/f"}, {"failedPaths", nlohmann::json::array()},
                     {"failedDirectories", nlohmann::json::array()}});
    EXPECT_EQ(rec.resolver->text(), kUnavailableInThisBuild);
}

TEST_F(DispatcherTest, ImmediateCommandsAnswerBeforeReturningBackgroundOnesRunAsTasks) {
    auto resolver = std::make_shared<RecordingResolver>();
    // The unrelated key is ignored, and the answer is in place when dispatch_command returns, with
    // no task spawned.
    ASSERT_TRUE(dispatch_command(CommandMessage{"get_managed_runtime_status", {{"unrelated", 1}}, &app, resolver}));
    EXPECT_EQ(resolver->answers(), 1);
    EXPECT_EQ(app.spawned(), 0u);
    // The status object lists all six keys, with null for those that have no value yet.
    EXPECT_EQ(resolver->text(),
              R"({"status":"stopped","endpoint":"http://127.0.0.1:18080","pid":null,"expectedAlias":null,)"
              R"("verifiedModelId":null,"verifiedModelName":null})");

    auto bg = std::make_shared<RecordingResolver>();
    // This command spawns one task, and its answer is recorded only once the tasks have been
    // joined.
    ASSERT_TRUE(dispatch_command(CommandMessage{"get_managed_models", nlohmann::json::object(), &app, bg}));
    EXPECT_EQ(app.spawned(), 1u);
    app.join_tasks();
    EXPECT_EQ(bg->answers(), 1);
}

TEST_F(DispatcherTest, EachKindOfLongWaitRunsOnALaneOfItsOwn) {
    // One command per kind of wait: a download, hashing, a start or stop, the
    // readiness wait, the registry lock, an extractor run for the scan and one
    // a user waits for. None may hold up another kind or the general lane.
    for (const char* name : {"install_managed_model", "get_managed_models", "start_managed_runtime",
                             "wait_managed_runtime_ready", "bind_knowledge_source_folder",
                             "extract_structured_for_knowledge", "render_knowledge_pdf_page"}) {
        call(name);
    }
    // app.lanes records one lane per spawned task, so seven commands must give seven entries.
    std::vector<TaskLane> lanes = app.lanes();
    ASSERT_EQ(lanes.size(), 7u);
    std::set<TaskLane> distinct(lanes.begin(), lanes.end());
    // All seven lanes differ, and none is the general lane.
    EXPECT_EQ(distinct.size(), lanes.size());
    EXPECT_FALSE(distinct.contains(TaskLane::general));
}

TEST_F(DispatcherTest, SystemDiagnosticsIgnoresUnrelatedKeys) {
    Call c = call("get_system_diagnostics", {{"x", 1}, {"url", nullptr}});
    ASSERT_TRUE(c.resolver->ok());
    // ordered_json keeps keys in the order of the text, so the order of the four keys is checked
    // as well.
    auto j = nlohmann::ordered_json::parse(c.resolver->text());
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // The unrelated keys x and url change neither the key set nor the result.
    EXPECT_EQ(keys, (std::vector<std::string>{"totalMemory", "availableMemory", "cpuModel", "cpuCount"}));
}

}  // namespace
}  // namespace tamsel

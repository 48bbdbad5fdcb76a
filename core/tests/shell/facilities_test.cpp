// The shell's facility operations apart from GTK: their argument objects, the
// dialog's test seam, and the shell's own path and event facilities.
#include <gtest/gtest.h>

#include <mutex>

#include "facility.h"
#include "facility_args.h"

namespace tamsel::shell {
namespace {

using nlohmann::json;

// Records each answer as "ok " plus the compact JSON, or "error " plus the message, in the order
// they arrive.
class Recorder final : public Resolver {
public:
    void resolve(std::string compact_json) override { add("ok " + compact_json); }
    void reject(std::string error) override { add("error " + error); }
    // The tests read this only after route has returned, without taking the lock.
    std::vector<std::string> answers;

private:
    // The lock serialises resolve and reject calls that may overlap, so push_back never races.
    void add(std::string answer) {
        std::lock_guard lock(mutex_);
        answers.push_back(std::move(answer));
    }
    std::mutex mutex_;
};

// Only directory, recursive and title are checked. defaultPath is sent but nothing here looks at
// it.
TEST(DialogArgs, ReadsTheOptionsThePageSends) {
    auto page = dialog_request_from_args("plugin:dialog|open", {{"directory", true},
                                                                {"recursive", true},
                                                                {"title", "Seleziona cartella Knowledge"},
                                                                {"defaultPath", "/ignored"}});
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_TRUE(page->directory);
    EXPECT_TRUE(page->recursive);
    EXPECT_EQ(page->title, "Seleziona cartella Knowledge");

    // Every key may be left out or null; an empty title is no title.
    for (const json& args : {json::object(), json{{"directory", nullptr}, {"recursive", nullptr}, {"title", nullptr}},
                             json{{"title", ""}, {"multiple", false}}, json(nullptr)}) {
        // Each of these argument sets must give the defaults: an empty object, all keys null, an
        // empty title with multiple false, and a null argument value.
        auto r = dialog_request_from_args("plugin:dialog|open", args);
        ASSERT_TRUE(r.ok()) << args.dump();
        EXPECT_FALSE(r->directory);
        EXPECT_FALSE(r->recursive);
        EXPECT_FALSE(r->title.has_value());
    }
}

// A string or number where a boolean belongs, a title that is an array, and multiple set at all
// except to false are refused. Each error must name the key in backticks and the command.
TEST(DialogArgs, RefusesWrongTypesAndSeveralChoices) {
    struct Case {
        json args;
        const char* key;
    };
    for (const auto& [args, key] : std::vector<Case>{
             {{{"directory", "true"}}, "directory"},
             {{{"directory", true}, {"recursive", 1}}, "recursive"},
             {{{"multiple", true}}, "multiple"},
             {{{"multiple", "no"}}, "multiple"},
             {{{"title", json::array({"a"})}}, "title"},
         }) {
        auto r = dialog_request_from_args("plugin:dialog|open", args);
        ASSERT_FALSE(r.ok()) << args.dump();
        EXPECT_NE(r.error().find(std::string("`") + key + "` for command `plugin:dialog|open`"), std::string::npos)
            << r.error();
    }
}

// This follows the same rules as save_test_pick. Nothing happens without automation, even with a
// value set. A null variable gives nothing. An empty value means cancelled.
TEST(DialogSeam, ActsOnlyWithAutomationAndTheVariableSet) {
    EXPECT_FALSE(dialog_test_pick(false, "/home/u/docs").has_value());
    EXPECT_FALSE(dialog_test_pick(false, "").has_value());
    EXPECT_FALSE(dialog_test_pick(true, nullptr).has_value());
    auto chosen = dialog_test_pick(true, "/home/u/docs");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->path, "/home/u/docs");
    auto cancelled = dialog_test_pick(true, "");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->path.has_value());
}

// The accepted names use ASCII letters, digits and the marks -, :, / and _. Empty names, spaces,
// quotes, dots, non-ASCII letters, control characters and semicolons are refused.
TEST(EventNames, LettersDigitsAndFourMarksOnly) {
    for (const char* good : {"model-download-progress", "a", "ns:event/sub_1", "E2E"}) {
        EXPECT_TRUE(is_valid_event_name(good)) << good;
    }
    for (const char* bad : {"", "with space", "quote\"", "dot.ted", "è", "a\nb", "semi;colon"}) {
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    }
}

// Routes `command` with `args` through the shell's own facilities.
std::vector<std::string> call_core_facility(const std::string& facility, const std::string& operation,
                                            const json& args) {
    // A fresh router is built for each call, so no subscription or other state carries over from
    // one check to the next.
    FacilityRouter router;
    add_core_facilities(router);
    auto recorder = std::make_shared<Recorder>();
    // The command is rebuilt as plugin:facility|operation, the form the error messages quote back.
    router.route(FacilityCall{"plugin:" + facility + "|" + operation, facility, operation, args, nullptr, recorder});
    return recorder->answers;
}

TEST(CoreFacilities, PathJoinAnswersTheJoinedPath) {
    using V = std::vector<std::string>;
    EXPECT_EQ(call_core_facility("path", "join", {{"paths", {"/home/u/Knowledge docs", "sub", "a.txt"}}}),
              V{R"(ok "/home/u/Knowledge docs/sub/a.txt")"});
    // An absolute component discards everything before it, so the result is /d. An empty list
    // joins to a single dot.
    EXPECT_EQ(call_core_facility("path", "join", {{"paths", {"/a/b", "../c", "/d"}}}), V{R"(ok "/d")"});
    EXPECT_EQ(call_core_facility("path", "join", {{"paths", json::array()}}), V{R"(ok ".")"});
    // A missing paths key, a plain string and a list holding a number all get the same
    // invalid-args error, and it comes as the only answer.
    for (const json& args : {json::object(), json{{"paths", "/a"}}, json{{"paths", {"/a", 1}}}}) {
        auto answers = call_core_facility("path", "join", args);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].starts_with("error invalid args `paths` for command `plugin:path|join`")) << answers[0];
    }
    // resolve_directory is refused as not allowed before its arguments are looked at.
    EXPECT_EQ(call_core_facility("path", "resolve_directory", {{"directory", 1}}),
              V{"error plugin:path|resolve_directory not allowed"});
}

TEST(CoreFacilities, EventSubscriptionsAdmitWellFormedNamesOnly) {
    using V = std::vector<std::string>;
    // listen and unlisten both answer null on success. unlisten also needs a non-negative id, as
    // the failing cases below show.
    EXPECT_EQ(call_core_facility("event", "listen", {{"event", "model-download-progress"}}), V{"ok null"});
    EXPECT_EQ(call_core_facility("event", "unlisten", {{"event", "model-download-progress"}, {"id", 3}}),
              V{"ok null"});
    struct Case {
        const char* operation;
        json args;
        const char* key;
    };
    for (const auto& [operation, args, key] : std::vector<Case>{
             {"listen", json::object(), "event"},
             {"listen", {{"event", "a b"}}, "event"},
             {"listen", {{"event", 5}}, "event"},
             {"unlisten", {{"event", "x"}}, "id"},
             {"unlisten", {{"event", "x"}, {"id", -1}}, "id"},
         }) {
        auto answers = call_core_facility("event", operation, args);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].starts_with(std::string("error invalid args `") + key + "`")) << answers[0];
    }
    // Emitting an event from the page is refused outright, whatever the name.
    EXPECT_EQ(call_core_facility("event", "emit", {{"event", "x"}}), V{"error plugin:event|emit not allowed"});
}

}  // namespace
}  // namespace tamsel::shell

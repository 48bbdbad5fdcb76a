// The channel's wire format and the rules that need no window.
#include <gtest/gtest.h>

#include "channel_protocol.h"
#include "facility.h"
#include "launch_args.h"
#include "navigation_policy.h"
#include "os_facts.h"

namespace tamsel::shell {
namespace {

// The command name comes from "cmd" and the arguments object from "args" unchanged.
TEST(ChannelMessage, ReadsNameAndArguments) {
    auto msg = parse_channel_message(R"({"cmd":"open_external_link","args":{"url":"https://a.example/"}})");
    ASSERT_TRUE(msg.ok()) << msg.error();
    EXPECT_EQ(msg->name, "open_external_link");
    EXPECT_EQ(msg->args, nlohmann::json({{"url", "https://a.example/"}}));

    // A missing or null "args" becomes an empty JSON object rather than null.
    for (const char* text : {R"({"cmd":"x"})", R"({"cmd":"x","args":null})"}) {
        auto none = parse_channel_message(text);
        ASSERT_TRUE(none.ok()) << text;
        EXPECT_TRUE(none->args.is_object() && none->args.empty()) << text;
    }
    // Anything else the page sends as arguments is handed on as it is.
    auto list = parse_channel_message(R"({"cmd":"x","args":[1]})");
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list->args.is_array());
}

TEST(ChannelMessage, RefusesMalformedText) {
    // The nesting is one level deeper than kMaxMessageDepth allows.
    const std::string deep = std::string(kMaxMessageDepth + 1, '[') + std::string(kMaxMessageDepth + 1, ']');
    // The string alone is kMaxMessageBytes long, so the whole message is over the limit.
    const std::string oversized = R"({"cmd":"x","args":{"s":")" + std::string(kMaxMessageBytes, 'a') + R"("}})";
    // Rejected inputs: empty text, an oversized message, non-JSON, a top-level array, a missing or
    // non-string cmd, trailing text, invalid UTF-8, and nesting that is too deep.
    for (const std::string& text : {std::string(""), oversized, std::string("not json"), std::string("[]"),
                                    std::string(R"({"args":{}})"), std::string(R"({"cmd":7})"),
                                    std::string(R"({"cmd":"x"} trailing)"), std::string("{\"cmd\":\"\xff\"}"),
                                    R"({"cmd":"x","args":)" + deep + "}"}) {
        auto msg = parse_channel_message(text);
        ASSERT_FALSE(msg.ok()) << text;
        // Every refusal starts with the same "malformed message" prefix.
        EXPECT_TRUE(msg.error().starts_with("malformed message")) << msg.error();
    }
    // Brackets inside strings do not count as nesting.
    auto quoted = parse_channel_message(R"({"cmd":"x","args":{"s":")" + std::string(500, '[') + R"("}})");
    EXPECT_TRUE(quoted.ok());
}

TEST(ChannelEnvelope, StringLiteralsAreJsonAndScriptSafe) {
    // Quotes and backslashes are escaped, and the result is wrapped in quotes.
    EXPECT_EQ(json_string_literal(R"(a"b\c)"), R"("a\"b\\c")");
    // "</script>" stays as it is, and the newline is written as the two characters backslash and
    // n.
    EXPECT_EQ(json_string_literal("</script>\n"), R"("</script>\n")");
}

// Only the exact lowercase scheme and host "localhost" with a path count. A bare host, a longer
// host, a port, user info or an uppercase scheme are all refused.
TEST(PageOrigin, OnlyOurSchemeAndHost) {
    struct Case {
        const char* uri;
        bool own;
    };
    for (auto [uri, own] : std::initializer_list<Case>{
             {"tamsel://localhost/index.html", true},
             {"tamsel://localhost/", true},
             {"tamsel://localhost/index.html#faq", true},
             {"tamsel://localhost", false},
             {"tamsel://localhost.evil/index.html", false},
             {"tamsel://localhost:80/index.html", false},
             {"tamsel://user@localhost/index.html", false},
             {"TAMSEL://localhost/index.html", false},
             {"http://localhost/index.html", false},
             {"about:blank", false},
             {"", false},
         }) {
        EXPECT_EQ(is_own_page_uri(uri), own) << uri;
    }
    // A leading "/" on the page name is not doubled.
    EXPECT_EQ(page_uri("index.html"), "tamsel://localhost/index.html");
    EXPECT_EQ(page_uri("/index.html"), "tamsel://localhost/index.html");
}

TEST(Navigation, NeverLeavesThePage) {
    const char* page = "tamsel://localhost/index.html";
    struct Case {
        NavigationKind kind;
        const char* target;
        const char* current;
        bool allowed;
    };
    // The first load (other, from an empty current page), reloads and history moves are allowed. A
    // link may only move within the current page by fragment. Form submissions and every other
    // target are refused.
    for (auto [kind, target, current, allowed] : std::initializer_list<Case>{
             {NavigationKind::other, page, "", true},                       // the first load
             {NavigationKind::reload, page, page, true},
             {NavigationKind::back_forward, page, page, true},
             {NavigationKind::link_clicked, "tamsel://localhost/index.html#faq", page, true},
             {NavigationKind::link_clicked, page, "tamsel://localhost/index.html#faq", true},
             {NavigationKind::link_clicked, "tamsel://localhost/other.html", page, false},
             {NavigationKind::link_clicked, "https://example.com/", page, false},
             {NavigationKind::link_clicked, page, "", false},
             {NavigationKind::form_submitted, "tamsel://localhost/index.html?", page, false},
             {NavigationKind::form_resubmitted, page, page, false},
             {NavigationKind::other, "https://example.com/", page, false},
             {NavigationKind::other, "file:///etc/passwd", page, false},
             {NavigationKind::other, "about:blank", page, false},
             {NavigationKind::other, "tamsel://127.0.0.1/index.html", page, false},
         }) {
        EXPECT_EQ(navigation_allowed(kind, target, current), allowed) << target << " from " << current;
    }
}

TEST(FacilityName, SplitsPluginNames) {
    // The text after "plugin:" splits at the first "|" into facility and operation.
    auto fs = split_facility_command("plugin:fs|read_dir");
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->facility, "fs");
    EXPECT_EQ(fs->operation, "read_dir");
    auto extra = split_facility_command("plugin:http|fetch|x");
    ASSERT_TRUE(extra);
    // Any later "|" stays part of the operation.
    EXPECT_EQ(extra->operation, "fetch|x");
    // Both parts must be non-empty and the prefix must match exactly, case included.
    for (const char* bad : {"plugin:fs", "plugin:|read", "plugin:fs|", "plugin:", "fs|read_dir", "Plugin:fs|x"}) {
        EXPECT_FALSE(split_facility_command(bad)) << bad;
    }
    // is_facility_command checks only the prefix, so "plugin:" alone counts even though
    // split_facility_command refuses it.
    EXPECT_TRUE(is_facility_command("plugin:"));
    EXPECT_FALSE(is_facility_command("get_system_diagnostics"));
}

// Records each answer as "ok" or "error" followed by its text, so a test can check both the kind
// and the count.
class Recorder : public Resolver {
public:
    void resolve(std::string json) override { answers.push_back("ok " + json); }
    void reject(std::string error) override { answers.push_back("error " + error); }
    std::vector<std::string> answers;
};

TEST(FacilityRouter, RefusesWhatNoHandlerGrants) {
    FacilityRouter router;
    // refuse_all_operations is registered as a handler for fs.
    ASSERT_TRUE(router.add("fs", refuse_all_operations()));
    ASSERT_TRUE(router.add("os", [](FacilityCall call) { call.resolver->resolve("\"" + call.operation + "\""); }));
    ASSERT_TRUE(router.add("boom", [](FacilityCall) { throw std::runtime_error("broken"); }));
    // A second handler under a name already taken is refused, and add returns false.
    EXPECT_FALSE(router.add("fs", refuse_all_operations()));

    struct Case {
        const char* facility;
        const char* operation;
        const char* answer;
    };
    // A refused operation, an unknown facility and an empty name all give the same refusal, worded
    // with the command. An exception from a handler becomes "failed: " followed by its message.
    for (auto [facility, operation, answer] : std::initializer_list<Case>{
             {"fs", "read_dir", "error plugin:x not allowed"},
             {"os", "arch", "ok \"arch\""},
             {"nope", "x", "error plugin:x not allowed"},
             {"", "", "error plugin:x not allowed"},
             {"boom", "x", "error plugin:x failed: broken"},
         }) {
        auto recorder = std::make_shared<Recorder>();
        router.route(FacilityCall{"plugin:x", facility, operation, nlohmann::json::object(), nullptr, recorder});
        // Exactly one answer per call, whatever the outcome.
        EXPECT_EQ(recorder->answers, std::vector<std::string>{answer}) << facility;
    }
}

TEST(LaunchArgs, AutomationOnlyWithItsFlag) {
    using namespace std::string_literals;
    // The "s" suffix keeps the embedded NULs. The first element, the program path, is dropped.
    EXPECT_EQ(split_cmdline("/usr/bin/tamsel-knowledge\0--automation\0"s), std::vector<std::string>{"--automation"});
    // Empty arguments between NULs are kept.
    EXPECT_EQ(split_cmdline("/usr/bin/tamsel-knowledge\0a\0\0b"s), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_cmdline("").empty());
    EXPECT_TRUE(automation_requested({"--automation"}));
    // Only the exact "--automation" counts. Value forms, a single dash and other capitalisations
    // do not.
    for (auto args : {std::vector<std::string>{}, {"--automation=1"}, {"-automation"}, {"--Automation"}}) {
        EXPECT_FALSE(automation_requested(args));
    }
}

TEST(OsFacts, LocaleNamesBecomeLanguageTags) {
    struct Case {
        const char* posix;
        std::optional<std::string> tag;
    };
    // The underscore becomes "-" and the encoding is dropped. "@latin" becomes the script subtag
    // Latn placed before the region, and other modifiers are dropped. C, POSIX, empty or malformed
    // names give nullopt.
    for (const auto& [posix, tag] : std::initializer_list<Case>{
             {"it_IT.UTF-8", "it-IT"},
             {"it_IT", "it-IT"},
             {"en_US.utf8", "en-US"},
             {"de", "de"},
             {"es_419.UTF-8", "es-419"},
             {"ast_ES", "ast-ES"},
             {"sr_RS@latin", "sr-Latn-RS"},
             {"de_DE@euro", "de-DE"},
             {"C", std::nullopt},
             {"C.UTF-8", std::nullopt},
             {"POSIX", std::nullopt},
             {"", std::nullopt},
             {"e", std::nullopt},
             {"en_USA", std::nullopt},
             {"1t_IT", std::nullopt},
         }) {
        EXPECT_EQ(bcp47_from_posix_locale(posix), tag) << posix;
    }
}

TEST(OsFacts, JsonHasEveryFactInOrder) {
    // Fields in order: platform, family, type, arch, version, eol, exeExtension and locale. A
    // missing locale is written as JSON null.
    OsFacts facts{"linux", "unix", "Linux", "x86_64", "6.1.0", "\n", "", std::nullopt};
    // No host name: the page is not granted it.
    EXPECT_EQ(os_facts_json(facts),
              R"({"platform":"linux","family":"unix","type":"Linux","arch":"x86_64","version":"6.1.0",)"
              R"("eol":"\n","exeExtension":"","locale":null})");
    // collect_os_facts reads the running host, so only stable facts are checked.
    OsFacts here = collect_os_facts();
    EXPECT_EQ(here.platform, "linux");
    EXPECT_FALSE(here.arch.empty());
    EXPECT_FALSE(here.version.empty());
}

}  // namespace
}  // namespace tamsel::shell

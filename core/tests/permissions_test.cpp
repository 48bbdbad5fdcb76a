/*
 * Checks the table that decides which calls a page may make. The main window's page is granted an
 * exact set of facility operations. Every other "plugin:" name is refused, near misses included.
 * The application's own commands pass without any grant. A call from any other origin is refused,
 * whatever its name. check_access turns an origin and a name into a decision kind, and
 * granted_operations lists the grants with their scopes.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/dispatcher.h"

namespace tamsel {
namespace {

// The one origin the last test does not refuse; the other tests all call from it.
constexpr CallOrigin kPage{"main", true};

TEST(PermissionsTest, GrantsExactlyWhatThePageUses) {
    const std::pair<const char*, GrantScope> expected[] = {
        {"plugin:dialog|open", GrantScope::none},
        {"plugin:fs|read_dir", GrantScope::file_system},
        {"plugin:fs|read_text_file", GrantScope::file_system},
        {"plugin:path|join", GrantScope::none},
        {"plugin:event|listen", GrantScope::none},
        {"plugin:event|unlisten", GrantScope::none},
        {"plugin:http|fetch", GrantScope::http},
        {"plugin:http|head", GrantScope::http},
        {"plugin:http|read", GrantScope::http},
        {"plugin:http|cancel", GrantScope::http},
        {"plugin:os|platform", GrantScope::none},
        {"plugin:os|version", GrantScope::none},
        {"plugin:os|arch", GrantScope::none},
    };
    // A set is used, so a name granted twice counts only once against the thirteen expected.
    std::set<std::string_view> names;
    for (const auto& g : granted_operations()) names.insert(g.name);
    EXPECT_EQ(names.size(), std::size(expected));
    for (const auto& [name, scope] : expected) {
        AccessDecision d = check_access(kPage, name);
        ASSERT_EQ(d.kind, AccessKind::facility_operation) << name;
        ASSERT_NE(d.operation, nullptr);
        EXPECT_EQ(d.operation->name, name);
        EXPECT_EQ(d.operation->scope, scope) << name;
        // Each grant's name must be rebuilt from its parts, e.g. facility fs and operation
        // read_dir give plugin:fs|read_dir.
        EXPECT_EQ(std::string("plugin:") + std::string(d.operation->facility) + "|" +
                      std::string(d.operation->operation),
                  name);
    }
}

TEST(PermissionsTest, RefusesEveryOtherFacilityOperationBeforeItRuns) {
    for (const char* name : {
             "plugin:fs|write_text_file", "plugin:fs|write_file", "plugin:fs|remove", "plugin:fs|rename",
             "plugin:fs|copy_file", "plugin:fs|mkdir", "plugin:fs|create", "plugin:fs|truncate", "plugin:fs|open",
             "plugin:fs|read_file", "plugin:fs|stat", "plugin:fs|lstat", "plugin:fs|exists", "plugin:fs|watch",
             "plugin:fs|read_text_file_lines", "plugin:shell|spawn", "plugin:shell|execute", "plugin:shell|open",
             "plugin:shell|kill", "plugin:process|exit", "plugin:process|restart", "plugin:os|hostname",
             "plugin:dialog|save", "plugin:dialog|message", "plugin:event|emit", "plugin:window|close",
             "plugin:window|create", "plugin:window|set_size", "plugin:window|hide", "plugin:webview|create_webview",
             "plugin:webview|set_webview_zoom", "plugin:app|exit", "plugin:opener|open_url",
             // Near misses of granted names: matched whole and case-sensitively.
             "plugin:fs|read_dir ", "plugin:FS|read_dir", "plugin:fs|Read_Dir", "plugin:fs|read_di", "plugin:fs|",
             "plugin:|read_dir", "plugin:", "plugin:fs:read_dir", "plugin:http|fetch_send"}) {
        // Every name with the plugin: prefix, even a malformed one such as plugin: alone, comes
        // back not_allowed, while unprefixed unknown names come back not_found in the next test.
        EXPECT_EQ(check_access(kPage, name).kind, AccessKind::not_allowed) << name;
    }
}

TEST(PermissionsTest, TheApplicationCommandsNeedNoGrant) {
    // Each of the 19 commands passes for the page without a grant entry; the empty name, a
    // trailing space, a case change and facility names without the prefix are not_found.
    ASSERT_EQ(command_names().size(), 19u);
    for (std::string_view name : command_names()) EXPECT_EQ(check_access(kPage, name).kind, AccessKind::app_command);
    for (const char* name : {"", "open_external_link ", "Open_external_link", "fs|read_dir", "read_dir"})
        EXPECT_EQ(check_access(kPage, name).kind, AccessKind::not_found) << name;
}

TEST(PermissionsTest, OnlyTheMainWindowWithItsOwnPageMayCallAnything) {
    // Each origin differs from kPage in one way: second field false, another label, a case change,
    // an empty label or a trailing space.
    const CallOrigin others[] = {{"main", false}, {"other", true}, {"Main", true}, {"", true}, {"main ", true}};
    for (const auto& origin : others) {
        // The origin check wins over the name: a granted operation, an app command and a refused
        // operation are all refused_origin alike.
        EXPECT_EQ(check_access(origin, "plugin:fs|read_dir").kind, AccessKind::refused_origin);
        EXPECT_EQ(check_access(origin, "get_system_diagnostics").kind, AccessKind::refused_origin);
        EXPECT_EQ(check_access(origin, "plugin:fs|remove").kind, AccessKind::refused_origin);
    }
}

}  // namespace
}  // namespace tamsel

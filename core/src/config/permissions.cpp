/*
 * Holds the constant grant table and makes the access test of each call from the page. The table
 * is sorted by name and checked at compile time, which lets find_granted_operation search it by
 * halves. check_access first refuses any caller other than the main window showing its own page.
 * It then looks up "plugin:" names in the table and compares every other name with the
 * dispatcher's command list.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>

#include "lib/dispatcher.h"

namespace tamsel {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

constexpr GrantedOperation op(std::string_view name, std::string_view facility, std::string_view operation,
                              GrantScope scope) {
    return GrantedOperation{name, facility, operation, scope};
}

// Ordered by name (checked at compile time below).
constexpr std::array kGrants{
    op("plugin:dialog|open", "dialog", "open", GrantScope::none),
    op("plugin:event|listen", "event", "listen", GrantScope::none),
    op("plugin:event|unlisten", "event", "unlisten", GrantScope::none),
    op("plugin:fs|read_dir", "fs", "read_dir", GrantScope::file_system),
    op("plugin:fs|read_text_file", "fs", "read_text_file", GrantScope::file_system),
    op("plugin:http|cancel", "http", "cancel", GrantScope::http),
    op("plugin:http|fetch", "http", "fetch", GrantScope::http),
    op("plugin:http|head", "http", "head", GrantScope::http),
    op("plugin:http|read", "http", "read", GrantScope::http),
    op("plugin:os|arch", "os", "arch", GrantScope::none),
    op("plugin:os|platform", "os", "platform", GrantScope::none),
    op("plugin:os|version", "os", "version", GrantScope::none),
    op("plugin:path|join", "path", "join", GrantScope::none),
};

// Runs as a constant expression for the static_assert below. Each name must sort strictly after
// the one before, so a duplicate also fails. Each name must also be exactly prefix + facility +
// "|" + operation: for example, "plugin:fs|read_dir" has length 7 + 2 + 1 + 8 = 18.
constexpr bool table_is_consistent() {
    for (std::size_t i = 0; i < kGrants.size(); ++i) {
        const auto& g = kGrants[i];
        if (i > 0 && !(kGrants[i - 1].name < g.name)) return false;
        // The name is exactly "plugin:" + facility + "|" + operation.
        if (g.name.size() != kFacilityPrefix.size() + g.facility.size() + 1 + g.operation.size()) return false;
        if (g.name.substr(0, kFacilityPrefix.size()) != kFacilityPrefix) return false;
        if (g.name.substr(kFacilityPrefix.size(), g.facility.size()) != g.facility) return false;
        if (g.name[kFacilityPrefix.size() + g.facility.size()] != '|') return false;
        // The length test together with the prefix, facility, bar and suffix tests fixes every
        // byte of the name, so no extra text can sit between the bar and the operation.
        if (g.name.substr(g.name.size() - g.operation.size()) != g.operation) return false;
    }
    return true;
}
static_assert(table_is_consistent(), "grant table out of order or with a malformed name");

}  // namespace

std::span<const GrantedOperation> granted_operations() { return kGrants; }

const GrantedOperation* find_granted_operation(std::string_view name) {
    // lower_bound depends on the ascending order the static_assert proves. The equality test then
    // rejects the nearest larger name, so a partial name such as "plugin:fs|read" is not found.
    auto it = std::lower_bound(kGrants.begin(), kGrants.end(), name,
                               [](const GrantedOperation& g, std::string_view n) { return g.name < n; });
    return it != kGrants.end() && it->name == name ? &*it : nullptr;
}

AccessDecision check_access(const CallOrigin& origin, std::string_view name) {
    if (origin.window_label != kMainWindowLabel || !origin.own_page) return {AccessKind::refused_origin};
    // A name with the facility prefix never reaches the command list: outside the table it is
    // not_allowed, even if a command had the same name. Command names are compared one by one, in
    // full.
    if (name.starts_with(kFacilityPrefix)) {
        if (const GrantedOperation* g = find_granted_operation(name)) return {AccessKind::facility_operation, g};
        return {AccessKind::not_allowed};
    }
    for (std::string_view command : command_names())
        if (command == name) return {AccessKind::app_command};
    return {AccessKind::not_found};
}

}  // namespace tamsel

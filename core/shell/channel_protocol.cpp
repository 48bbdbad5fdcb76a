/*
 * Reads the page's command messages and builds the page addresses, facility names and error texts
 * the shell uses. A message is checked for length, then for nesting depth, and only then parsed
 * into a tree, so oversized or deeply nested text is refused unread. Facility commands are split
 * after their "plugin:" prefix.
 */
#include "channel_protocol.h"

#include "util/json_depth.h"

namespace tamsel::shell {

Result<ChannelMessage> parse_channel_message(std::string_view text) {
    if (text.size() > kMaxMessageBytes) return fail(kMessageTooLargeError);
    if (json_nesting_depth(text) > kMaxMessageDepth) return fail("malformed message: nested too deeply");
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return fail("malformed message: not JSON");
    if (!doc.is_object()) return fail("malformed message: not an object");
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return fail("malformed message: no command name");
    ChannelMessage msg;
    msg.name = cmd->get<std::string>();
    auto args = doc.find("args");
    // A missing or null "args" becomes an empty object; an "args" value of any other type is kept
    // as it stands.
    msg.args = (args == doc.end() || args->is_null()) ? nlohmann::json::object() : std::move(*args);
    return msg;
}

std::string json_string_literal(std::string_view text) {
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so this never
    // fails.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_own_page_uri(std::string_view uri) {
    // The slash after the host leaves no room for a port, user or other host.
    std::string prefix = std::string(kPageOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

std::string page_uri(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return std::string(kPageOrigin) + "/" + std::string(page);
}

bool is_facility_command(std::string_view name) { return name.starts_with("plugin:"); }

std::optional<FacilityName> split_facility_command(std::string_view name) {
    if (!is_facility_command(name)) return std::nullopt;
    // Seven is the length of "plugin:".
    name.remove_prefix(7);
    auto bar = name.find('|');
    // The first bar splits, so "plugin:fs|read_dir" gives "fs" and "read_dir", "plugin:a|b|c"
    // gives "a" and "b|c", while "plugin:|x", "plugin:fs|" and a name with no bar give nothing.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return FacilityName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::string not_found_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string not_allowed_error(std::string_view command) { return std::string(command) + " not allowed"; }

std::string unanswered_error(std::string_view command) {
    return "command " + std::string(command) + " ended without an answer";
}

}  // namespace tamsel::shell

/*
 * Reads and checks the arguments of facility calls; each reader answers the value or an argument
 * error naming the command and the key. Most readers wrap the call as a command message so that
 * the shared command readers apply. Dialog options and event names get their own checks. The
 * dialog seam reader works like the save seam: under automation the variable's value picks, and an
 * empty value cancels.
 */
#include "facility_args.h"

#include "lib/command.h"

namespace tamsel::shell {

namespace {

// The facility call as a command message, so that the command's argument
// readers (and their error texts) serve the facilities too.
CommandMessage as_message(std::string_view command, const nlohmann::json& args) {
    CommandMessage msg;
    msg.name = std::string(command);
    msg.args = args;
    return msg;
}

// A key that may be left out or null; otherwise a boolean.
Result<bool> optional_bool(std::string_view command, const nlohmann::json& args, const char* key, bool fallback) {
    // Arguments that are not an object, such as null or an array, leave every key at its fallback.
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return fail(argument_error(command, key, "invalid type, expected a boolean"));
    return it->get<bool>();
}

}  // namespace

Result<DialogRequest> dialog_request_from_args(std::string_view command, const nlohmann::json& args) {
    DialogRequest request;
    auto directory = optional_bool(command, args, "directory", false);
    if (!directory) return std::move(directory).take_error();
    auto recursive = optional_bool(command, args, "recursive", false);
    if (!recursive) return std::move(recursive).take_error();
    auto multiple = optional_bool(command, args, "multiple", false);
    if (!multiple) return std::move(multiple).take_error();
    // The key is read but only a false or absent value passes, so {"multiple": true} fails.
    if (*multiple) return fail(argument_error(command, "multiple", "invalid value: only one choice is offered"));
    request.directory = *directory;
    request.recursive = *recursive;
    if (args.is_object()) {
        auto title = args.find("title");
        if (title != args.end() && !title->is_null()) {
            if (!title->is_string()) return fail(argument_error(command, "title", "invalid type, expected a string"));
            // An empty title counts as absent and leaves `request.title` as constructed.
            if (!title->get_ref<const std::string&>().empty()) request.title = title->get<std::string>();
        }
    }
    return request;
}

Result<std::string> fs_path_from_args(std::string_view command, const nlohmann::json& args) {
    return arg_string(as_message(command, args), "path");
}

Result<std::vector<std::string>> join_parts_from_args(std::string_view command, const nlohmann::json& args) {
    return arg_string_list(as_message(command, args), "paths");
}

bool is_valid_event_name(std::string_view name) {
    // Each byte must be an ASCII letter or digit or one of -/:_ so "model:ready" passes, while "a
    // b" fails on the space and any non-ASCII byte fails.
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> event_name_from_args(std::string_view command, const nlohmann::json& args) {
    auto name = arg_string(as_message(command, args), "event");
    // A missing or mistyped key returns the reader's own error before the name check.
    if (!name) return name;
    if (!is_valid_event_name(*name)) {
        return fail(argument_error(command, "event",
                                   "an event name holds only letters, digits, `-`, `/`, `:` and `_`"));
    }
    return name;
}

Result<std::uint32_t> listener_id_from_args(std::string_view command, const nlohmann::json& args) {
    return arg_u32(as_message(command, args), "id");
}

std::optional<DialogPick> dialog_test_pick(bool automation, const char* variable_value) {
    // Nothing returned means the real dialog must show.
    if (!automation || variable_value == nullptr) return std::nullopt;
    DialogPick pick;
    if (*variable_value != '\0') pick.path = std::string(variable_value);
    return pick;
}

}  // namespace tamsel::shell

#pragma once
// The argument objects of the shell's facility operations, read and tested
// before an operation runs. Free of GTK and WebKit. Every error is the shell's
// argument error naming the key and the operation (lib/command.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tamsel::shell {

// "plugin:dialog|open": {directory, recursive, multiple, title}; every key may
// be left out or null. Other keys (a default path, filters...) are ignored.
struct DialogRequest {
    bool directory = false;  // a folder, else a file
    bool recursive = false;  // grant the folder's whole tree, else its own entries
    std::optional<std::string> title;
};
// Refused: a key of the wrong type, and `multiple` true (one choice only).
Result<DialogRequest> dialog_request_from_args(std::string_view command, const nlohmann::json& args);

// "plugin:fs|read_dir" and "plugin:fs|read_text_file": {path}, a string.
Result<std::string> fs_path_from_args(std::string_view command, const nlohmann::json& args);

// "plugin:path|join": {paths}, a list of strings.
Result<std::vector<std::string>> join_parts_from_args(std::string_view command, const nlohmann::json& args);

// "plugin:event|listen": {event}; "plugin:event|unlisten": {event, id}.
// An event name is not empty and holds only ASCII letters and digits, "-",
// "/", ":" and "_".
bool is_valid_event_name(std::string_view name);
Result<std::string> event_name_from_args(std::string_view command, const nlohmann::json& args);
Result<std::uint32_t> listener_id_from_args(std::string_view command, const nlohmann::json& args);

// The folder dialog's test seam. Only in a process started with --automation
// (`automation`), the environment variable TAMSEL_TEST_DIALOG_PICK (its value
// given here, null when unset) makes the dialog answer without showing
// anything: the value is the chosen path, an empty value a cancel. Nothing is
// returned when the real dialog must be shown. The page cannot reach it: it
// neither starts the process nor sets its environment.
inline constexpr const char* kDialogPickVariable = "TAMSEL_TEST_DIALOG_PICK";
struct DialogPick {
    std::optional<std::string> path;  // nothing: cancelled
};
std::optional<DialogPick> dialog_test_pick(bool automation, const char* variable_value);

}  // namespace tamsel::shell

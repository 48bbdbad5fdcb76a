#pragma once
// The script the shell injects into the page's top frame before any of the
// page's own scripts run. It defines the frozen `window.__TAMSEL__` with
// `invoke`, `listen`, `unlisten` and `os`, and the hidden entry through which
// the shell delivers events.
#include <string>
#include <string_view>

namespace tamsel::shell {

inline constexpr std::string_view kMessageHandlerName = "tamsel";

// `os_json` is the JSON object of OS facts.
std::string injected_script(std::string_view os_json);

// A script that hands one event to the page's listeners; both texts travel as
// JSON string literals.
std::string event_dispatch_script(std::string_view event, std::string_view json_payload);

}  // namespace tamsel::shell

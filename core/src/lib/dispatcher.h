#pragma once
#include <span>
#include <string_view>

#include "lib/command.h"

namespace tamsel {

// The answer of a command whose part of the application is not in this build.
inline constexpr std::string_view kUnavailableInThisBuild = "Funzione non disponibile in questa build";

// The one command handler: true when `msg.name` is one of the application's
// commands (an immediate command has answered by then, a background one has
// been started), false for any other name, which is left untouched.
bool dispatch_command(CommandMessage msg);

// The application's command names, in the order they are registered.
std::span<const std::string_view> command_names();

}  // namespace tamsel

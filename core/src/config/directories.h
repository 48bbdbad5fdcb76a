#pragma once
#include <string_view>

#include "lib/app_handle.h"

namespace tamsel {

// The per-user directories of the platform (XDG base directories on Linux),
// each with a subfolder named by `identifier`. Reads HOME and the XDG
// variables of the process environment.
AppDirs resolve_app_dirs(std::string_view identifier);

}  // namespace tamsel

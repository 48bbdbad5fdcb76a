#pragma once
#include <filesystem>
#include <string_view>

#include "lib/app_handle.h"
#include "util/result.h"

namespace tamsel {

// The per-user directories of the platform (XDG base directories on Linux),
// each with a subfolder named by `identifier`. Reads HOME and the XDG
// variables of the process environment.
AppDirs resolve_app_dirs(std::string_view identifier);

// The application's resource directory on Linux, the home of the document
// extractor (`extractor/qv-extractor`) and its OCR data (`ocr/`): the folder
// `resources` beside the executable when there is one (a build tree), else
// `lib/tamsel-knowledge` of the prefix the executable is installed in
// (`PREFIX/bin/tamsel-knowledge` → `PREFIX/lib/tamsel-knowledge`).
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);
// The same for the running executable; fails with the system's text when
// its path cannot be read.
Result<std::filesystem::path> resolve_resource_dir();

}  // namespace tamsel

#pragma once
// Where the web view keeps its website data (local storage included) and its
// cache. Both lie inside the application's own folders; the page's file
// access must be denied both.
#include <filesystem>

#include "lib/app_handle.h"

namespace tamsel::shell {

inline std::filesystem::path website_data_dir(const AppDirs& dirs) { return dirs.local_data / "webview"; }
inline std::filesystem::path website_cache_dir(const AppDirs& dirs) { return dirs.cache / "webview"; }

}  // namespace tamsel::shell

#pragma once
// The file-system facility scope: what the page's file operations (directory
// listing, text-file reading) may reach.
//
// Allowed: the application's five directories (configuration, data, local
// data, cache, log), each itself and its whole tree, and whatever the
// granted-folder scope allows. Denied, whatever allows it: the web engine's
// own data below the local-data directory (the folders and files WebKit keeps
// there), any further folder the shell names (where it places WebKit's data
// and cache), and the scope-persistence state file.
//
// The path test (check):
//  1. A relative path, an empty one or one holding a NUL byte is refused.
//  2. Every symbolic link along the path is resolved, ".." applying to what
//     the components before it resolved to, as the kernel does
//     (resolve_scope_path); a path that cannot be resolved is refused. A link inside an allowed folder that points outside is thus
//     tested as the outside path, and refused.
//  3. Refused when the granted-folder scope forbids the resolved path or this
//     scope's denials match it; admitted when this scope or the granted-folder
//     scope allows it; refused otherwise.
// The admitted resolved path is what the operation must use, opened without
// following symbolic links (fs_facility.h does), so that a link swapped in
// after the test makes the operation fail instead of escaping.
// No wildcard matches a name beginning with a dot, here as in the granted
// scope: dot-files inside the application's directories are out of reach too.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "lib/scope/granted_scope.h"
#include "lib/scope/scope_pattern.h"
#include "util/result.h"

namespace tamsel {

// What WebKit keeps below the local-data directory when it is given that
// directory as its data directory: folders (denied with their trees) and files.
inline constexpr std::string_view kWebEngineDataFolders[] = {
    "CacheStorage", "serviceworkers", "WebKitCache", "databases", "localstorage", "mediakeys", "storage"};
inline constexpr std::string_view kWebEngineDataFiles[] = {"cookies", "hsts-storage.sqlite"};

struct FsScopeConfig {
    AppDirs dirs;
    // Folders denied with their whole trees, beside the web engine's data
    // below the local-data directory (for example where the shell keeps
    // WebKit's data and cache).
    std::vector<std::filesystem::path> denied_folders;
    // Single files denied (the scope-persistence state file).
    std::vector<std::filesystem::path> denied_files;
};

class FsScope {
public:
    FsScope(const FsScopeConfig& config, std::shared_ptr<const GrantedScope> granted);

    // The resolved path to use for the operation, or the refusal (Italian,
    // naming the path as the page gave it).
    Result<std::string> check(std::string_view path) const;

    // The pattern texts of this scope (for tests and diagnostics).
    std::vector<std::string> allowed_patterns() const;
    std::vector<std::string> denied_patterns() const;

private:
    std::vector<PathPattern> allowed_;
    std::vector<PathPattern> denied_;
    std::shared_ptr<const GrantedScope> granted_;
};

// The refusals of the path test, for the facility's callers and tests.
std::string path_not_allowed_error(std::string_view path);
std::string path_not_absolute_error(std::string_view path);

}  // namespace tamsel

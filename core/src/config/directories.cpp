#include "config/directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tamsel {
namespace {

std::filesystem::path home_dir() {
    // A relative HOME would put the folders under the working directory.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    // No home at all: the directories resolve under the root, where creating
    // them fails rather than scattering files in the working directory.
    return "/";
}

// $VAR when it holds an absolute path (relative values are ignored, as the
// XDG base-directory rules ask), else the home folder + `fallback`.
std::filesystem::path base_dir(const char* var, const char* fallback) {
    if (const char* value = std::getenv(var); value && value[0] == '/') return value;
    return home_dir() / fallback;
}

}  // namespace

AppDirs resolve_app_dirs(std::string_view identifier) {
    const std::filesystem::path id{std::string(identifier)};
    AppDirs dirs;
    dirs.config = base_dir("XDG_CONFIG_HOME", ".config") / id;
    dirs.data = base_dir("XDG_DATA_HOME", ".local/share") / id;
    dirs.local_data = dirs.data;
    dirs.cache = base_dir("XDG_CACHE_HOME", ".cache") / id;
    dirs.log = base_dir("XDG_STATE_HOME", ".local/state") / id;
    return dirs;
}

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    std::error_code ec;
    if (std::filesystem::is_directory(folder / "resources", ec)) return folder / "resources";
    return (folder.parent_path() / "lib" / "tamsel-knowledge").lexically_normal();
}

Result<std::filesystem::path> resolve_resource_dir() {
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return resource_dir_for(executable);
}

}  // namespace tamsel

/*
 * Checks resolve_app_dirs against the XDG base-directory rules, and resource_dir_for and
 * resolve_resource_dir for where bundled resources are found. Each case sets HOME and the four XDG
 * variables through an Environment guard, resolves, and compares the config, data, local_data,
 * cache and log paths, all ending in the identifier passed in. An XDG variable counts only when it
 * is absolute; otherwise the default under HOME is used, and without an absolute HOME the
 * account's home folder from the password database is used. The environment belongs to the whole
 * process, so the guard restores it after each case.
 */
#include "config/directories.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tamsel {
namespace {

// These are the only variables the guard saves, sets and restores; any other variable is left as
// it was.
const char* const kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// Sets the variables of one case and puts the process environment back after.
class Environment {
public:
    // Records the value of each variable that is set now; an unset variable simply has no entry in
    // saved_.
    Environment() {
        for (const char* v : kVars)
            if (const char* value = std::getenv(v)) saved_[v] = value;
    }
    // A variable unset at construction is unset again even if a case gave it a value, so nothing
    // leaks into later cases or tests.
    ~Environment() {
        for (const char* v : kVars) {
            auto it = saved_.find(v);
            if (it == saved_.end())
                ::unsetenv(v);
            else
                ::setenv(v, it->second.c_str(), 1);
        }
    }
    // Any variable absent from the map, or mapped to an empty optional, is unset, so a case sees
    // only what it lists and nothing inherited from the shell.
    void apply(const std::map<std::string, std::optional<std::string>>& values) {
        for (const char* v : kVars) {
            auto it = values.find(v);
            if (it == values.end() || !it->second)
                ::unsetenv(v);
            else
                ::setenv(v, it->second->c_str(), 1);
        }
    }

private:
    // Maps variable name to its value at construction.
    std::map<std::string, std::string> saved_;
};

struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    // The expected config, data, cache and log paths; data also serves as the expectation for
    // local_data.
    const char *config, *data, *cache, *log;
};

TEST(AppDirs, FollowTheXdgBaseDirectories) {
    const Case cases[] = {
        {"defaults under HOME",
         {{"HOME", "/home/u"}},
         "/home/u/.config/app.tamsel.local",
         "/home/u/.local/share/app.tamsel.local",
         "/home/u/.cache/app.tamsel.local",
         "/home/u/.local/state/app.tamsel.local"},
        {"absolute XDG variables",
         {{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "/x/conf"},
          {"XDG_DATA_HOME", "/x/data"},
          {"XDG_CACHE_HOME", "/x/cache"},
          {"XDG_STATE_HOME", "/x/state"}},
         "/x/conf/app.tamsel.local",
         "/x/data/app.tamsel.local",
         "/x/cache/app.tamsel.local",
         "/x/state/app.tamsel.local"},
        {"relative and empty XDG variables are ignored",
         {{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "conf"},
          {"XDG_DATA_HOME", "./data"},
          {"XDG_CACHE_HOME", ""},
          {"XDG_STATE_HOME", "~/state"}},
         "/home/u/.config/app.tamsel.local",
         "/home/u/.local/share/app.tamsel.local",
         "/home/u/.cache/app.tamsel.local",
         "/home/u/.local/state/app.tamsel.local"},
        {"a mix",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "s"}},
         "/home/u/.config/app.tamsel.local",
         "/d/app.tamsel.local",
         "/home/u/.cache/app.tamsel.local",
         "/home/u/.local/state/app.tamsel.local"},
    };
    // The guard lives inside the loop, so each case restores the environment before the next one
    // applies its own.
    for (const Case& c : cases) {
        Environment env;
        env.apply(c.env);
        const AppDirs dirs = resolve_app_dirs("app.tamsel.local");
        EXPECT_EQ(dirs.config, c.config) << c.name;
        EXPECT_EQ(dirs.data, c.data) << c.name;
        // local_data is expected to equal data in every case.
        EXPECT_EQ(dirs.local_data, c.data) << c.name;
        EXPECT_EQ(dirs.cache, c.cache) << c.name;
        // The log folder is the state folder: XDG_STATE_HOME when absolute, else .local/state
        // under home.
        EXPECT_EQ(dirs.log, c.log) << c.name;
    }
}

TEST(AppDirs, WithoutAnAbsoluteHomeUseTheAccountsHomeFolder) {
    // The expected home is read from the password entry of the current user, which is where the
    // resolver must fall back to.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path home = pw->pw_dir;
    // HOME unset, empty and relative are all treated as missing.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/home")}) {
        Environment env;
        env.apply({{"HOME", value}, {"XDG_CACHE_HOME", "/c"}});
        const AppDirs dirs = resolve_app_dirs("app.tamsel.local");
        EXPECT_EQ(dirs.config, home / ".config/app.tamsel.local");
        EXPECT_EQ(dirs.data, home / ".local/share/app.tamsel.local");
        // An absolute XDG_CACHE_HOME is still honoured when HOME itself is not usable.
        EXPECT_EQ(dirs.cache, "/c/app.tamsel.local");
        EXPECT_EQ(dirs.log, home / ".local/state/app.tamsel.local");
    }
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

TEST(ResourceDir, BesideTheExecutableInABuildElseUnderTheInstalledPrefix) {
    // The process id keeps the scratch folder distinct between test processes.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("tamsel-resources-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "build" / "resources");
    std::filesystem::create_directories(root / "usr" / "bin");
    // An executable with a resources folder beside it uses that folder.
    EXPECT_EQ(resource_dir_for(root / "build" / "tamsel-knowledge"), root / "build" / "resources");
    // Without one, an executable in a bin folder maps to lib/<executable name> under the prefix,
    // and that folder need not exist.
    EXPECT_EQ(resource_dir_for(root / "usr" / "bin" / "tamsel-knowledge"), root / "usr" / "lib" / "tamsel-knowledge");
    std::filesystem::remove_all(root);
    // For the running test binary only an absolute answer is required, since its location differs
    // by machine.
    const auto running = resolve_resource_dir();
    ASSERT_TRUE(running.ok()) << running.error();
    EXPECT_TRUE(running->is_absolute());
}

}  // namespace
}  // namespace tamsel

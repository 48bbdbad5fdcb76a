#pragma once
// Scope persistence: keeps the granted-folder scope across restarts in a state
// file of our own in the application's data directory.
//
// The file, "scope-state.json", is compact JSON:
//   {"format":"tamsel-scope-state","version":1,"allowed":[...],"forbidden":[...]}
// with the pattern texts of the scope (scope_pattern.h) in the order they were
// added, each exactly as it is (a pattern that is not valid UTF-8 text is left
// out; granted_scope.h refuses such grants). It is read once at start, before
// the window exists, and rewritten whole after every grant: written to a
// unique temporary file in the same directory (its name begins with a dot, so
// that no wildcard of a scope matches it), flushed to disk, renamed over the
// old file and the directory flushed, so that a crash leaves either the old or
// the new file, never a mix. Writes are serialised by one writer lock and each takes the scope's
// snapshot after acquiring it, so the last write always holds every grant
// made before it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "lib/scope/granted_scope.h"
#include "util/result.h"

namespace tamsel {

inline constexpr std::string_view kScopeStateFileName = "scope-state.json";
// A state file larger than this is treated as corrupt.
inline constexpr std::size_t kMaxScopeStateBytes = 8 * 1024 * 1024;

// Reads a state file. Fails when the file is missing, is not a regular file
// (a symbolic link is not followed), is too large, is not the JSON above (a
// duplicate key, a missing or extra key, another format or version) or holds
// a pattern that does not parse.
Result<ScopeSnapshot> read_scope_state(const std::filesystem::path& file);

// Writes `state` to `file` atomically as described above, creating the
// directory when it is missing.
Status write_scope_state(const std::filesystem::path& file, const ScopeSnapshot& state);

class ScopePersistence {
public:
    // Starts persistence for `scope` with the state file in `data_dir`:
    //  1. forbids the state file in the scope, so that no file operation of
    //     the page reaches it;
    //  2. when the file exists, reads it and adds back its patterns; a file
    //     that cannot be read or decoded restores nothing and raises no error;
    //     either way the file is written anew with the scope's patterns;
    //  3. from then on rewrites the file after every grant (a forbidden
    //     pattern alone causes no write).
    // Call once, before the window exists, and keep the answer for the life
    // of the application (for example in the shared state): the scope holds
    // only a weak reference to it. A failed write is ignored: the grant holds
    // for this run, and the next successful write holds it all.
    static std::shared_ptr<ScopePersistence> start(std::shared_ptr<GrantedScope> scope,
                                                   const std::filesystem::path& data_dir);

    const std::filesystem::path& state_file() const { return file_; }

    // Rewrites the state file with the scope's current patterns.
    Status write_now();

private:
    ScopePersistence(std::shared_ptr<GrantedScope> scope, std::filesystem::path file);

    std::shared_ptr<GrantedScope> scope_;
    std::filesystem::path file_;
    std::mutex write_mutex_;  // one writer at a time; guards no field
};

}  // namespace tamsel

#pragma once
// The granted-folder scope: the folders and files that the user granted
// through the folder dialog, kept across restarts (scope_state_file.h) and
// never shrinking while the application runs.
//
// One object, shared by the shell and the core: the shell's folder dialog adds
// to it on the main thread, the file-system facility tests the page's paths
// against it, and the core's knowledge commands test the paths the page sends
// them on their own threads (only against this scope: the application's own
// directories do not count for them).
//
// Concurrency. The allowed and the forbidden patterns are each behind a mutex
// of their own, never held together: a test takes the forbidden patterns'
// lock, releases it, then takes the allowed patterns' lock. A grant takes the
// allowed patterns' lock to add its patterns, releases it, and only then calls
// the listeners (a third lock guards the listener list; it is released before
// any listener runs), so that a listener such as the state-file writer works
// outside every lock of the scope. Listeners run on the granting thread.
//
// Dropping files or folders on the window grants nothing: the shell never
// calls this scope for a drop.
//
// Paths whose bytes are not valid UTF-8 are never granted: the page names
// paths as text and the state file keeps them as text, so such a grant would
// reach both only as a lossy copy, and be lost on restart. The grant is
// refused with kNonUtf8PathError instead, when the path itself or its
// resolved form holds such bytes. Forbidden patterns stay byte-exact in
// memory (they protect the application's own files, wherever HOME lies).
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/scope/scope_pattern.h"
#include "util/result.h"

namespace tamsel {

// Why a grant of a path that is not valid UTF-8 is refused (Italian, for the page).
inline constexpr std::string_view kNonUtf8PathError =
    "il nome contiene caratteri non validi (non UTF-8), rinominalo e riprova";

// The patterns of the scope as texts, each list in the order of addition.
struct ScopeSnapshot {
    std::vector<std::string> allowed;
    std::vector<std::string> forbidden;
};

enum class ScopeChange { allowed, forbidden };

class GrantedScope {
public:
    enum class Verdict { forbidden, allowed, unmatched };
    using Listener = std::function<void(ScopeChange)>;

    GrantedScope() = default;
    GrantedScope(const GrantedScope&) = delete;
    GrantedScope& operator=(const GrantedScope&) = delete;

    // Grants a folder chosen in the folder dialog: its path as a pattern (its
    // characters escaped), the path + "/**" when `recursive`, else + "/*"; and
    // the same two again for the folder's resolved path (resolve_scope_path)
    // when that differs. Fails, adding nothing, on a relative path or one that
    // cannot be resolved. Calls the listeners with `allowed` after every
    // successful grant, even when every pattern was there already. Refused
    // with kNonUtf8PathError when either path is not valid UTF-8.
    Status allow_directory(const std::filesystem::path& dir, bool recursive);
    // Grants one file: its path and its resolved path, without a suffix.
    Status allow_file(const std::filesystem::path& file);
    // The same as forbidden patterns; listeners receive `forbidden`.
    Status forbid_directory(const std::filesystem::path& dir, bool recursive);
    Status forbid_file(const std::filesystem::path& file);

    // Adds patterns given as texts (the state file's); all or nothing: any
    // text that does not parse refuses the whole call. Listeners are called
    // once per non-empty list.
    Status add_patterns(const std::vector<std::string>& allowed, const std::vector<std::string>& forbidden);

    // The path test of the scope: refused for a relative path or one that
    // cannot be resolved; otherwise the resolved path (resolve_scope_path)
    // must match no forbidden pattern and at least one allowed pattern.
    bool is_allowed(std::string_view path) const;

    // The verdict for a path that is already resolved (resolve_scope_path):
    // forbidden when a forbidden pattern matches, else allowed when an allowed
    // pattern does, else unmatched. For callers that combine this scope with
    // another one and resolve the path once.
    Verdict verdict_for_resolved(std::string_view resolved_path) const;

    ScopeSnapshot snapshot() const;

    // Registers a listener for the rest of the object's life.
    void add_listener(Listener listener);

private:
    struct PatternSet {
        mutable std::mutex mutex;
        std::vector<PathPattern> patterns;
        std::unordered_set<std::string> texts;
    };

    // The pattern texts for a path and its resolved form (each with `suffix`).
    static Result<std::vector<std::string>> path_patterns(const std::filesystem::path& path,
                                                          std::string_view suffix);
    Status grant(PatternSet& set, ScopeChange change, const std::filesystem::path& path, std::string_view suffix);
    static void add_to(PatternSet& set, std::vector<PathPattern> patterns);
    static bool any_match(const PatternSet& set, std::string_view path);
    void notify(ScopeChange change) const;

    PatternSet allowed_;
    PatternSet forbidden_;
    mutable std::mutex listeners_mutex_;
    std::vector<Listener> listeners_;
};

}  // namespace tamsel

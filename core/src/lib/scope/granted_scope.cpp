/*
 * Keeps the folders and files the user allowed or forbade as two PatternSets. Each set is a
 * mutex-guarded list of parsed patterns, together with a set of their texts that drops duplicates.
 * Each grant builds the path's pattern texts, parses them all before touching a set, adds them and
 * then notifies the listeners. Path tests take an already-resolved path and check forbidden before
 * allowed. snapshot copies both sets' texts, and add_patterns restores saved ones.
 */
#include "lib/scope/granted_scope.h"

#include "lib/scope/scope_path.h"
#include "util/utf8.h"

namespace tamsel {
namespace {

// All or nothing: the first text that fails to parse fails the whole list, so no partial list
// reaches a set.
Result<std::vector<PathPattern>> parse_all(const std::vector<std::string>& texts) {
    std::vector<PathPattern> out;
    out.reserve(texts.size());
    for (const auto& t : texts) {
        auto p = PathPattern::parse(t);
        if (!p) return std::move(p).take_error();
        out.push_back(std::move(*p));
    }
    return out;
}

}  // namespace

Result<std::vector<std::string>> GrantedScope::path_patterns(const std::filesystem::path& path,
                                                             std::string_view suffix) {
    // A relative or unresolvable path is an error here, unlike in fs_scope.cpp, where it yields no
    // patterns.
    auto normal = normalize_absolute_path(path.native());
    if (!normal) return std::move(normal).take_error();
    auto resolved = resolve_scope_path(*normal);
    if (!resolved) return std::move(resolved).take_error();

    std::vector<std::string> texts;
    auto add = [&](const std::string& p) {
        std::string base = escape_pattern(p);
        texts.push_back(base);
        if (!suffix.empty()) texts.push_back((base == "/" ? std::string() : base) + std::string(suffix));
    };
    add(*normal);
    // The resolved form is added only when symbolic links make it differ, so that tests on
    // resolved paths still match.
    if (*resolved != *normal) add(*resolved);
    return texts;
}

void GrantedScope::add_to(PatternSet& set, std::vector<PathPattern> patterns) {
    std::lock_guard lock(set.mutex);
    for (auto& p : patterns)
        if (set.texts.insert(p.text()).second) set.patterns.push_back(std::move(p));
}

bool GrantedScope::any_match(const PatternSet& set, std::string_view path) {
    // The lock is held for the whole scan, so a concurrent add_to cannot grow the list mid-loop.
    std::lock_guard lock(set.mutex);
    for (const auto& p : set.patterns)
        if (p.matches(path)) return true;
    return false;
}

Status GrantedScope::grant(PatternSet& set, ScopeChange change, const std::filesystem::path& path,
                           std::string_view suffix) {
    auto texts = path_patterns(path, suffix);
    if (!texts) return std::move(texts).take_error();
    // A grant reaches the page and the state file as text: a path that text
    // cannot carry unchanged is refused rather than kept as a lossy copy.
    if (change == ScopeChange::allowed) {
        // Only allowances are tested for UTF-8, and the test runs before anything is parsed or
        // added.
        for (const auto& text : *texts)
            if (!is_valid_utf8(text)) return fail(std::string(kNonUtf8PathError));
    }
    auto patterns = parse_all(*texts);
    if (!patterns) return std::move(patterns).take_error();
    add_to(set, std::move(*patterns));
    // Listeners are called only after the patterns are in the set, so a listener reading snapshot
    // sees the change.
    notify(change);
    return ok_status();
}

Status GrantedScope::allow_directory(const std::filesystem::path& dir, bool recursive) {
    return grant(allowed_, ScopeChange::allowed, dir, recursive ? "/**" : "/*");
}

Status GrantedScope::allow_file(const std::filesystem::path& file) {
    return grant(allowed_, ScopeChange::allowed, file, "");
}

Status GrantedScope::forbid_directory(const std::filesystem::path& dir, bool recursive) {
    return grant(forbidden_, ScopeChange::forbidden, dir, recursive ? "/**" : "/*");
}

Status GrantedScope::forbid_file(const std::filesystem::path& file) {
    return grant(forbidden_, ScopeChange::forbidden, file, "");
}

Status GrantedScope::add_patterns(const std::vector<std::string>& allowed, const std::vector<std::string>& forbidden) {
    auto a = parse_all(allowed);
    if (!a) return std::move(a).take_error();
    auto f = parse_all(forbidden);
    if (!f) return std::move(f).take_error();
    // Forbidden first, so that no test in between sees a restored grant
    // without its restored denials.
    if (!f->empty()) add_to(forbidden_, std::move(*f));
    if (!a->empty()) add_to(allowed_, std::move(*a));
    // Notification follows the input lists, forbidden before allowed, matching the order in which
    // they were added.
    if (!forbidden.empty()) notify(ScopeChange::forbidden);
    if (!allowed.empty()) notify(ScopeChange::allowed);
    return ok_status();
}

GrantedScope::Verdict GrantedScope::verdict_for_resolved(std::string_view resolved_path) const {
    // A path matching both sets gets Verdict::forbidden.
    if (any_match(forbidden_, resolved_path)) return Verdict::forbidden;
    if (any_match(allowed_, resolved_path)) return Verdict::allowed;
    return Verdict::unmatched;
}

bool GrantedScope::is_allowed(std::string_view path) const {
    // Unlike verdict_for_resolved, this resolves the path itself, and an unresolvable path is
    // never allowed.
    auto resolved = resolve_scope_path(path);
    if (!resolved) return false;
    return verdict_for_resolved(*resolved) == Verdict::allowed;
}

ScopeSnapshot GrantedScope::snapshot() const {
    ScopeSnapshot s;
    {
        // Each set is locked on its own, so the two lists are copied one after the other, not as a
        // single view.
        std::lock_guard lock(forbidden_.mutex);
        for (const auto& p : forbidden_.patterns) s.forbidden.push_back(p.text());
    }
    {
        std::lock_guard lock(allowed_.mutex);
        for (const auto& p : allowed_.patterns) s.allowed.push_back(p.text());
    }
    return s;
}

void GrantedScope::add_listener(Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(std::move(listener));
}

void GrantedScope::notify(ScopeChange change) const {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        // Listeners are called on a copy and outside the lock, so a listener may call add_listener
        // or a grant without deadlocking on listeners_mutex_.
        listeners = listeners_;
    }
    for (const auto& l : listeners) l(change);
}

}  // namespace tamsel

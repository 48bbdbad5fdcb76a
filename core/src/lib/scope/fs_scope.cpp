/*
 * Builds FsScope's fixed allowed and denied pattern lists once, in the constructor, and answers
 * each path test against them and the shared granted-folder scope. Every configured path
 * contributes its normalized form and also its resolved form when symbolic links make the two
 * differ. This way, the resolved paths that check compares still match. In check, a denial from
 * either side beats any allowance, and an unmatched path is refused.
 */
#include "lib/scope/fs_scope.h"

#include "lib/scope/scope_path.h"

namespace tamsel {
namespace {

// The pattern texts for `path` and, when it differs, its resolved form: the
// path itself and, with `tree`, everything below it.
std::vector<std::string> texts_for(const std::filesystem::path& path, bool tree) {
    std::vector<std::string> out;
    auto normal = normalize_absolute_path(path.native());
    if (!normal) return out;  // a relative directory grants and denies nothing
    std::vector<std::string> forms{*normal};
    // For example, if the data directory /srv/data is a link to /mnt/d, both forms get patterns. A
    // path that cannot be resolved keeps only its normalized form.
    if (auto resolved = resolve_scope_path(*normal); resolved && *resolved != *normal) forms.push_back(*resolved);
    for (const auto& f : forms) {
        std::string base = escape_pattern(f);
        out.push_back(base);
        if (tree) out.push_back((base == "/" ? std::string() : base) + "/**");
    }
    return out;
}

// Texts already present are skipped, so overlapping directories add no duplicate. A text that
// fails to parse is dropped without an error.
void add_patterns(std::vector<PathPattern>& into, const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        bool seen = false;
        for (const auto& p : into) seen = seen || p.text() == t;
        if (seen) continue;
        if (auto p = PathPattern::parse(t)) into.push_back(std::move(*p));
    }
}

bool any_match(const std::vector<PathPattern>& patterns, std::string_view path) {
    for (const auto& p : patterns)
        if (p.matches(path)) return true;
    return false;
}

}  // namespace

std::string path_not_allowed_error(std::string_view path) {
    return "Percorso non consentito: " + std::string(path);
}

std::string path_not_absolute_error(std::string_view path) {
    return "Percorso non assoluto: " + std::string(path);
}

FsScope::FsScope(const FsScopeConfig& config, std::shared_ptr<const GrantedScope> granted)
    : granted_(std::move(granted)) {
    // Each of the five application directories is allowed together with its whole tree.
    for (const auto* dir : {&config.dirs.config, &config.dirs.data, &config.dirs.local_data, &config.dirs.cache,
                            &config.dirs.log})
        add_patterns(allowed_, texts_for(*dir, true));

    // The web engine's folders and files are denied by name below the local-data directory, with
    // trees for the folders only.
    for (std::string_view name : kWebEngineDataFolders)
        add_patterns(denied_, texts_for(config.dirs.local_data / std::string(name), true));
    for (std::string_view name : kWebEngineDataFiles)
        add_patterns(denied_, texts_for(config.dirs.local_data / std::string(name), false));
    for (const auto& f : config.denied_folders) add_patterns(denied_, texts_for(f, true));
    for (const auto& f : config.denied_files) add_patterns(denied_, texts_for(f, false));
}

Result<std::string> FsScope::check(std::string_view path) const {
    // A path that does not start with '/', including the empty one, is refused before any
    // resolution.
    if (path.empty() || path.front() != '/') return fail(path_not_absolute_error(path));
    auto resolved = resolve_scope_path(path);
    if (!resolved) return fail(path_not_allowed_error(path));

    // Without a granted scope the verdict is unmatched, leaving only this scope's own lists.
    auto verdict = granted_ ? granted_->verdict_for_resolved(*resolved) : GrantedScope::Verdict::unmatched;
    // Denials are tested before allowances, so a denied subtree inside an allowed directory stays
    // out of reach.
    if (verdict == GrantedScope::Verdict::forbidden || any_match(denied_, *resolved))
        return fail(path_not_allowed_error(path));
    // Answers the resolved path, not the page's text; the caller must open this one.
    if (verdict == GrantedScope::Verdict::allowed || any_match(allowed_, *resolved)) return std::move(*resolved);
    return fail(path_not_allowed_error(path));
}

std::vector<std::string> FsScope::allowed_patterns() const {
    std::vector<std::string> out;
    for (const auto& p : allowed_) out.push_back(p.text());
    return out;
}

std::vector<std::string> FsScope::denied_patterns() const {
    std::vector<std::string> out;
    for (const auto& p : denied_) out.push_back(p.text());
    return out;
}

}  // namespace tamsel

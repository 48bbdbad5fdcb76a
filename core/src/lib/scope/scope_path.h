#pragma once
// Paths as the two path scopes see them: absolute, lexically normalised (for a
// pattern) or with every symbolic link resolved as the kernel would (for a test).
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsel {

// The lexical normal form of an absolute path: "." components dropped, ".."
// removing the component before it (at the root it stays at the root), runs
// of "/" collapsed, no trailing "/" (the root is "/"). The file system is not
// consulted. Refused: an empty or relative path, and a path holding a NUL byte.
Result<std::string> normalize_absolute_path(std::string_view path);

// The path that a scope test looks at: every symbolic link along the path
// replaced by its target, component by component, as the kernel would (at
// most 40 links), "." dropped and ".." applied to what the components before
// it resolved to (not lexically: "/a/link/.." is the parent of the link's
// target). When a component does not exist the
// rest is appended unchanged, so a path that does not exist yet is tested as
// its existing prefix resolved plus the missing tail; a dangling link is
// replaced by its target too. This is what "canonical" means for the scopes:
// a symbolic link inside a granted folder that points outside is tested (and
// must then be used) as the outside path it names.
// Fails on a relative path, a link loop, a link that cannot be read or a
// component that cannot be examined (permission refused, I/O error).
Result<std::string> resolve_scope_path(std::string_view path);

// Joins path parts as the page's path facility does: a part that begins with
// "/" starts over from it; the others are appended with one "/" between; the
// result is lexically normalised ("." and ".." resolved, "/" collapsed) but
// stays relative when no part is absolute. Empty parts are skipped; no parts,
// or only empty ones, give ".".
std::string join_paths(const std::vector<std::string>& parts);

}  // namespace tamsel

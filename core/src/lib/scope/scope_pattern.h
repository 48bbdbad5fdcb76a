#pragma once
// Path patterns of the two path scopes (the file-system facility scope and
// the granted-folder scope).
//
// Syntax. A pattern is an absolute path whose components may hold wildcards:
//   - "*" inside a component matches any run of characters within that one
//     component; it never crosses a "/";
//   - a component that is exactly "**" matches any number of whole
//     components, none included;
//   - "\" makes the next character literal ("\*" is a star in a name, "\\" a
//     backslash); every other character matches only itself, byte for byte.
// No wildcard matches a component that begins with a dot: such a name must be
// written out in the pattern ("/a/*" does not match "/a/.git", "/a/**" does
// not match "/a/.git/config", "/a/.*" matches "/a/.git").
// Matching is case-sensitive, as the file systems of Linux are: folding the
// letters A to Z would let a grant of "/data/Docs" reach a different folder
// "/data/docs".
// Paths given to `matches` must already be in lexical normal form (see
// scope_path.h); patterns hold no "." or ".." component.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsel {

class PathPattern {
public:
    // Refused: an empty or relative pattern, a "." or ".." component, a NUL
    // byte, and a trailing lone "\".
    static Result<PathPattern> parse(std::string_view text);

    // Whether the whole normalised absolute `path` matches.
    bool matches(std::string_view path) const;

    // The text the pattern was parsed from.
    const std::string& text() const { return text_; }

private:
    struct Token {
        bool star = false;
        std::string literal;  // when !star
    };
    struct Segment {
        bool any_components = false;  // "**"
        std::vector<Token> tokens;    // otherwise
    };

    static bool component_matches(const Segment& segment, std::string_view name);

    std::string text_;
    std::vector<Segment> segments_;
};

// The pattern text that matches exactly `path` (taken literally): every "*"
// and "\" in it is escaped. A folder's path becomes a pattern through this
// before "/*" or "/**" is appended, so that a folder named "[a]*" grants only
// itself and not every sibling whose name begins with "[a]".
std::string escape_pattern(std::string_view path);

}  // namespace tamsel

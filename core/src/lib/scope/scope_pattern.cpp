/*
 * Compiles a pattern text into segments, one per component, each either "**" or a run of literal
 * and star tokens. Matching works on two levels: matches checks the sequence of components with a
 * table of reachable states, and component_matches checks one name against one segment's tokens.
 * The text the pattern was parsed from is kept alongside the segments, for snapshots and the state
 * file.
 */
#include "lib/scope/scope_pattern.h"

namespace tamsel {

Result<PathPattern> PathPattern::parse(std::string_view text) {
    if (text.empty()) return fail("empty pattern");
    if (text.front() != '/') return fail("relative pattern: " + std::string(text));
    if (text.find('\0') != std::string_view::npos) return fail("pattern holds a NUL byte");

    PathPattern p;
    p.text_ = std::string(text);
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/') ++i;
        if (i == text.size()) break;
        // One component: up to the next unescaped "/" ("/" itself cannot be escaped).
        Segment seg;
        std::string raw;  // the component as written, to recognise ".", ".." and "**"
        std::string literal;
        bool escaped_any = false;
        while (i < text.size() && text[i] != '/') {
            char c = text[i++];
            raw += c;
            if (c == '\\') {
                if (i == text.size() || text[i] == '/') return fail("dangling escape in pattern: " + p.text_);
                literal += text[i];
                raw += text[i++];
                escaped_any = true;
            } else if (c == '*') {
                if (!literal.empty()) seg.tokens.push_back(Token{false, std::move(literal)});
                literal.clear();
                // Consecutive stars collapse into one token, because "a*b" and "a**b" match the
                // same names. Only a component that is exactly "**" becomes any_components.
                if (seg.tokens.empty() || !seg.tokens.back().star) seg.tokens.push_back(Token{true, {}});
            } else {
                literal += c;
            }
        }
        if (!literal.empty()) seg.tokens.push_back(Token{false, std::move(literal)});
        // An escaped dot such as "\." counts as a literal name and is accepted.
        if (!escaped_any && (raw == "." || raw == "..")) return fail("pattern with . or ..: " + p.text_);
        if (raw == "**") {
            seg.tokens.clear();
            seg.any_components = true;
        }
        p.segments_.push_back(std::move(seg));
    }
    return p;
}

bool PathPattern::component_matches(const Segment& segment, std::string_view name) {
    const auto& tokens = segment.tokens;
    // A wildcard never supplies a leading dot.
    if (!name.empty() && name.front() == '.' && (tokens.empty() || tokens.front().star)) return false;

    // Wildcard matching over tokens, backtracking to the last star only.
    std::size_t t = 0, n = 0;
    // star_t is the last star seen, and star_n the name position it covers up to. For example,
    // "*b" against "abb" fails at 0, retries after the star from 1 and then from 2, and succeeds.
    std::size_t star_t = std::string_view::npos, star_n = 0;
    while (true) {
        if (t < tokens.size() && tokens[t].star) {
            star_t = t++;
            star_n = n;
            continue;
        }
        if (t < tokens.size()) {
            const std::string& lit = tokens[t].literal;
            if (name.substr(n, lit.size()) == lit) {
                n += lit.size();
                ++t;
                continue;
            }
        } else if (n == name.size()) {
            return true;
        }
        // Mismatch, or tokens used up before the name: let the last star take one more character.
        if (star_t == std::string_view::npos || star_n >= name.size()) return false;
        t = star_t + 1;
        n = ++star_n;
    }
}

bool PathPattern::matches(std::string_view path) const {
    if (path.empty() || path.front() != '/') return false;
    std::vector<std::string_view> comps;
    for (std::size_t i = 1; i < path.size();) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) comps.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    const std::size_t S = segments_.size(), C = comps.size();
    // reach[s][c]: the first s segments match the first c components.
    std::vector<std::vector<char>> reach(S + 1, std::vector<char>(C + 1, 0));
    reach[0][0] = 1;
    for (std::size_t s = 0; s < S; ++s) {
        const Segment& seg = segments_[s];
        for (std::size_t c = 0; c <= C; ++c) {
            if (!reach[s][c]) continue;
            if (seg.any_components) {
                reach[s + 1][c] = 1;
                // The "**" run stops before the first name that begins with a dot, so it covers no
                // hidden component and nothing below one.
                for (std::size_t k = c; k < C && comps[k].front() != '.'; ++k) reach[s + 1][k + 1] = 1;
            } else if (c < C && component_matches(seg, comps[c])) {
                reach[s + 1][c + 1] = 1;
            }
        }
    }
    return reach[S][C];
}

// Only "*" and "\" are escaped, because they are the only characters that parse treats specially;
// "/" stays a separator.
std::string escape_pattern(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 4);
    for (char c : path) {
        if (c == '*' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace tamsel

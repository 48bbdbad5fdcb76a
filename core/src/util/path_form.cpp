/*
 * Splits slash-separated path texts into component lists and derives every test and part here from
 * those lists: prefix tests compare whole components, while the file name, extension and parent
 * come from the last one. Only text is handled; ".." is compared as an ordinary name and never
 * resolved.
 */
#include "util/path_form.h"

namespace tamsel {

// Example: "/a//./b/" gives ["/", "a", "b"], "./x/." gives [".", "x"] and "" gives nothing; the
// views point into `path`, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    if (!path.empty() && path.front() == '/') {
        out.push_back(path.substr(0, 1));
        i = 1;
    }
    bool first = true;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        // A "." is kept only as the first component of a relative path; for an absolute one `out`
        // already holds "/", so every "." is dropped.
        if (!c.empty() && (c != "." || (first && out.empty()))) out.push_back(c);
        first = false;
        i = j + 1;
    }
    return out;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool has_clean_absolute_form(std::string_view path) {
    if (!is_absolute_path(path)) return false;
    for (std::string_view c : path_components(path))
        if (c == "..") return false;
    return true;
}

bool path_inside(std::string_view path, std::string_view folder) {
    auto p = path_components(path);
    auto f = path_components(folder);
    // The root "/" is itself a component, so an absolute path never lies inside a relative folder;
    // "/a/bc" fails inside "/a/b" because "bc" differs from "b".
    if (f.size() > p.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (p[i] != f[i]) return false;
    return true;
}

bool path_strictly_inside(std::string_view path, std::string_view folder) {
    return path_inside(path, folder) && path_components(path).size() > path_components(folder).size();
}

std::optional<std::string_view> path_file_name(std::string_view path) {
    auto c = path_components(path);
    if (c.empty()) return std::nullopt;
    std::string_view last = c.back();
    if (last == "/" || last == ".." || last == ".") return std::nullopt;
    return last;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool has_extension_ignoring_case(std::string_view path, std::string_view ext) {
    auto e = path_extension(path);
    if (!e || e->size() != ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower((*e)[i]) != lower(ext[i])) return false;
    }
    return true;
}

std::string child_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // An empty dir gets the separator too: child_path("", "x") is "/x".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> parent_path(std::string_view path) {
    auto c = path_components(path);
    if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
    c.pop_back();
    if (c.empty()) return std::string();  // a relative name: its folder is the current one
    std::string out;
    for (std::string_view part : c) {
        // "/" can only be the first component and starts the text; later parts join with single
        // separators, so "/a/b/c" gives "/a/b" and "/a" gives "/".
        if (part == "/") {
            out.assign(1, '/');
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

}  // namespace tamsel

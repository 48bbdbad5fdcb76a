#pragma once
// Paths as texts, split into components the way the platform's path
// splitting does: a leading "/" is the root; repeated separators, a trailing
// separator and "." components inside the path are dropped; ".." is kept.
// Nothing here consults the file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// The root (as "/") and the name components of `path`, in order. A relative
// path that begins with "." keeps that first ".".
std::vector<std::string_view> path_components(std::string_view path);

bool is_absolute_path(std::string_view path);

// Absolute and without a ".." component: the form every folder and document
// path must have before anything looks at the file system.
bool has_clean_absolute_form(std::string_view path);

// Component-wise prefix test: "/a/b/c" and "/a/b/" lie inside "/a/b",
// "/a/bc" does not.
bool path_inside(std::string_view path, std::string_view folder);

// Inside and not the folder itself.
bool path_strictly_inside(std::string_view path, std::string_view folder);

// The last name component; nothing for the root or a path ending in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// The text after the last dot of the file name; nothing when the name has no
// dot or begins with its only dot (".docx"). "a." has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// True when the extension is `ext` ignoring ASCII letter case.
bool has_extension_ignoring_case(std::string_view path, std::string_view ext);

// `dir` + "/" + `name`, without doubling a separator that `dir` ends with.
std::string child_path(std::string_view dir, std::string_view name);

// The path without its last component, as a text: the folder of a file.
// The components are joined by single separators; nothing for the root or an
// empty path.
std::optional<std::string> parent_path(std::string_view path);

}  // namespace tamsel

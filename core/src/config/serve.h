#pragma once
// How the shell answers a request of the window for a page file.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_context.h"

namespace tamsel {

struct ServedFile {
    std::string path;          // the table's key that answered
    std::string body;          // decompressed bytes
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML pages only
};

// Percent-decodes the request path, drops one trailing "/" and the leading "/",
// and looks up the path, path + ".html", path + "/index.html", then
// "index.html". Nothing only when even the page is missing or corrupt.
std::optional<ServedFile> serve_asset(const AppContext& ctx, std::string_view request_path);

std::string content_type_for(std::string_view path);

// The policy text for an HTML page: the configured directives, with "'self'"
// and the page's script hashes in "script-src".
std::string csp_for_page(const AppContext& ctx, std::string_view path);

}  // namespace tamsel

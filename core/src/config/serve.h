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

// Percent-decodes the request path (a query or fragment is cut off first),
// drops one trailing "/" and the leading "/" (an empty path means
// "index.html"), and answers the first of path, path + ".html",
// path + "/index.html" and "index.html" that the table holds. Nothing when not
// even the page is there or the file found does not decompress: the shell
// then answers with an error.
std::optional<ServedFile> serve_asset(const AppContext& ctx, std::string_view request_path);

// The content type for a file name, with "; charset=utf-8" for text types;
// "application/octet-stream" when the extension is unknown.
std::string content_type_for(std::string_view path);

// The policy text for an HTML page: the configured directives, "name sources"
// joined by "; ", with "'self'" ensured in "script-src" and the page's script
// hashes appended there in their order.
std::string csp_for_page(const AppContext& ctx, std::string_view path);

}  // namespace tamsel

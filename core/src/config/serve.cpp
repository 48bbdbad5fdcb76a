/*
 * Turns a page request into a file of the asset table, with its content type and, for HTML, a
 * content security policy. serve_asset normalises the request path and tries up to four keys in
 * order. It decompresses the first key the table holds, then asks content_type_for for the type
 * and csp_for_page for the policy. The policy joins the configured directives with the page's
 * script hashes taken from the table.
 */
#include "config/serve.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace tamsel {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound requires both hex digits to be present. "%41" becomes "A", while a trailing
        // "%4" or a "%zz" stays as written. A decoded byte may be any value, including "/".
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Only the last path component is examined, so "/a.b/file" has no extension and "archive.tar.gz"
// gives "gz". Lower-casing ASCII letters lets "INDEX.HTML" match "html".
std::string lower_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
    struct Type {
        std::string_view ext;
        std::string_view mime;
        bool text;
    };
    static constexpr Type kTypes[] = {
        {"html", "text/html", true},
        {"htm", "text/html", true},
        {"js", "text/javascript", true},
        {"mjs", "text/javascript", true},
        {"css", "text/css", true},
        {"svg", "image/svg+xml", true},
        {"json", "application/json", true},
        {"map", "application/json", true},
        {"webmanifest", "application/manifest+json", true},
        {"xml", "application/xml", true},
        {"md", "text/markdown", true},
        {"txt", "text/plain", true},
        {"csv", "text/csv", true},
        {"png", "image/png", false},
        {"jpg", "image/jpeg", false},
        {"jpeg", "image/jpeg", false},
        {"gif", "image/gif", false},
        {"webp", "image/webp", false},
        {"avif", "image/avif", false},
        {"ico", "image/x-icon", false},
        {"woff2", "font/woff2", false},
        {"woff", "font/woff", false},
        {"ttf", "font/ttf", false},
        {"otf", "font/otf", false},
        {"wasm", "application/wasm", false},
        {"pdf", "application/pdf", false},
    };
    // A name without a dot gives "", which matches no entry and falls through to the octet-stream
    // type.
    const std::string ext = lower_extension(path);
    for (const Type& t : kTypes) {
        if (t.ext != ext) continue;
        std::string type(t.mime);
        if (t.text) type += "; charset=utf-8";
        return type;
    }
    return "application/octet-stream";
}

std::string csp_for_page(const AppContext& ctx, std::string_view path) {
    // Works on a copy, so the shared configuration is unchanged. operator[] creates an empty
    // "script-src" when none is configured, so every policy has that directive. For example, a
    // configured "'wasm-unsafe-eval'" with page hashes h1 and h2 becomes "'self'
    // 'wasm-unsafe-eval' h1 h2".
    CspDirectives directives = ctx.config.csp;
    const std::vector<std::string> hashes =
        ctx.assets ? ctx.assets->script_hashes_for(path) : std::vector<std::string>{};

    std::vector<std::string> sources = split_blanks(directives["script-src"]);
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    // A hash already present, whether from the configuration or repeated in the list, is added
    // only once, and the order of first appearance is kept.
    for (const std::string& h : hashes)
        if (std::find(sources.begin(), sources.end(), h) == sources.end()) sources.push_back(h);
    std::string script_src;
    for (const std::string& s : sources) script_src += (script_src.empty() ? "" : " ") + s;
    directives["script-src"] = script_src;

    std::string policy;
    // std::map iterates by name, so the directives appear in ascending byte order whatever their
    // configured order. A directive with an empty value is written as its bare name.
    for (const auto& [name, value] : directives) {
        if (!policy.empty()) policy += "; ";
        policy += name;
        if (!value.empty()) policy += " " + value;
    }
    return policy;
}

std::optional<ServedFile> serve_asset(const AppContext& ctx, std::string_view request_path) {
    // Without a table every request gets nothing, and the shell then answers with an error.
    if (!ctx.assets) return std::nullopt;
    // A query or fragment is not part of the file's name.
    if (const std::size_t cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
        request_path = request_path.substr(0, cut);

    std::string path = percent_decode(request_path);
    // Only one trailing "/" is dropped. "/docs/" becomes "docs" and tries "/docs", "/docs.html",
    // "/docs/index.html" and "/index.html". "//" becomes "/", then "", then "index.html".
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // Lookup is by exact key in a fixed table, so "..", NUL or any other byte
    // can only miss and fall back to the page.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const std::string& key : candidates) {
        if (!ctx.assets->contains(key)) continue;
        std::optional<std::string> body = ctx.assets->get(key);
        // A key that is present but fails to decompress ends the search with nothing instead of
        // moving on to the next candidate.
        if (!body) return std::nullopt;
        ServedFile file;
        file.path = key;
        file.body = std::move(*body);
        file.content_type = content_type_for(key);
        // Every HTML page carries the policy, whatever the case of its extension.
        if (file.content_type.starts_with("text/html")) file.content_security_policy = csp_for_page(ctx, key);
        return file;
    }
    return std::nullopt;
}

}  // namespace tamsel

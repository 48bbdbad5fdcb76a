// The page's own scheme: tamsel://localhost/<path>, served from the asset
// table with the page's content security policy.
#include <cstdio>
#include <string>

#include <libsoup/soup.h>

#include "channel_protocol.h"
#include "config/serve.h"
#include "shell_runtime.h"

namespace tamsel::shell {

namespace {

void finish(WebKitURISchemeRequest* request, std::string body, int status, const char* reason,
            const std::string& content_type, const std::optional<std::string>& csp) {
    auto* owned = new std::string(std::move(body));
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed || g_strcmp0(g_uri_get_host(parsed.get()), "localhost") != 0 || g_uri_get_port(parsed.get()) != -1 ||
        g_uri_get_userinfo(parsed.get()) != nullptr) {
        finish(request, "not found", 404, "Not Found", "text/plain; charset=utf-8", std::nullopt);
        return;
    }
    const char* path = g_uri_get_path(parsed.get());
    auto served = serve_asset(rt.context, path ? path : "/");
    if (!served) {
        std::fprintf(stderr, "tamsel: the page cannot be served for %s\n", uri);
        finish(request, "the page is missing", 500, "Internal Server Error", "text/plain; charset=utf-8",
               std::nullopt);
        return;
    }
    finish(request, std::move(served->body), 200, "OK", served->content_type, served->content_security_policy);
}

}  // namespace

void install_scheme(ShellRuntime& rt) {
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(rt.web_context.get(), scheme.c_str(), on_request, &rt, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(rt.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tamsel::shell

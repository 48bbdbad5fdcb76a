// The page's own scheme: tamsel://localhost/<path>, served from the asset
// table with the page's content security policy, and the parked replies
// (parked_replies.h) at their one-time addresses.
#include <cstdio>
#include <string>

#include <libsoup/soup.h>

#include "channel_protocol.h"
#include "config/serve.h"
#include "shell_runtime.h"

namespace tamsel::shell {

namespace {

// `data`, which lies in memory that `owner` owns, as bytes without a copy;
// `owner` goes when the bytes do.
template <class Owner>
GBytesPtr owned_bytes(std::unique_ptr<Owner> owner, std::string_view data) {
    return GBytesPtr(g_bytes_new_with_free_func(data.data(), data.size(),
                                                [](gpointer p) { delete static_cast<Owner*>(p); }, owner.release()));
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
                        const char* reason, const std::string& content_type, SoupMessageHeaders* headers) {
    GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream, length));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, std::string body, int status, const char* reason,
            const std::string& content_type, const std::optional<std::string>& csp) {
    auto owned = std::make_unique<std::string>(std::move(body));
    const std::string_view data = *owned;
    GBytesPtr bytes = owned_bytes(std::move(owned), data);
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    finish_with_stream(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())), status, reason,
                       content_type, headers);
}

// A parked reply, streamed from the shell's own copy, which is released (with
// whatever the reply keeps) once WebKit is done with it. A text goes out
// behind a byte-order mark, which the page's decoder drops, so that a mark
// the text itself begins with survives.
void serve_parked(ShellRuntime& rt, WebKitURISchemeRequest* request, std::string_view path) {
    auto reply = rt.parked_replies.take(path, ParkedReplies::Clock::now());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!reply) {
        GObjectPtr<GInputStream> empty = adopt(g_memory_input_stream_new());
        finish_with_stream(request, empty.get(), 0, 404, "Not Found", "text/plain; charset=utf-8", headers);
        return;
    }
    const bool text = reply->kind == Reply::Kind::text;
    const auto length = static_cast<gint64>(reply->body.size() + (text ? 3 : 0));
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new());
    auto* memory = G_MEMORY_INPUT_STREAM(stream.get());
    if (text) g_memory_input_stream_add_data(memory, "\xEF\xBB\xBF", 3, nullptr);
    auto owned = std::make_unique<Reply>(std::move(*reply));
    const std::string_view data = owned->body;
    GBytesPtr bytes = owned_bytes(std::move(owned), data);
    g_memory_input_stream_add_bytes(memory, bytes.get());
    finish_with_stream(request, stream.get(), length, 200, "OK",
                       text ? "text/plain; charset=utf-8" : "application/json", headers);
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
    if (path && ParkedReplies::is_parked_path(path)) {
        serve_parked(rt, request, path);
        return;
    }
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

std::string park_reply(ShellRuntime& rt, Reply reply) {
    std::string path = rt.parked_replies.park(std::move(reply), ParkedReplies::Clock::now());
    // One sweep when this reply's time is up drops it if it is still there.
    constexpr auto kSweepAfter = static_cast<guint>(ParkedReplies::kLifetime.count()) + 1;
    g_timeout_add_seconds(kSweepAfter, [](gpointer data) {
        static_cast<ShellRuntime*>(data)->parked_replies.expire(ParkedReplies::Clock::now());
        return G_SOURCE_REMOVE;
    }, &rt);
    return page_uri(path);
}

void install_scheme(ShellRuntime& rt) {
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(rt.web_context.get(), scheme.c_str(), on_request, &rt, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(rt.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tamsel::shell

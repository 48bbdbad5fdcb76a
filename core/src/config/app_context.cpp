#include "config/app_context.h"

#include <stdexcept>

#include "config/window_icon.h"
#include "util/curl_handles.h"

namespace tamsel {
namespace {

AppConfig make_config() {
    AppConfig c;
    c.identity = Identity{"Tamsel Knowledge", "tamsel-knowledge", "0.9.9-beta.5", "app.tamsel.local"};

    c.window.label = "main";
    c.window.page = "index.html";
    c.window.title = "Tamsel Knowledge — Beta 0.9.9.5";
    c.window.width = 1440;
    c.window.height = 900;
    c.window.min_width = 900;
    c.window.min_height = 640;

    c.csp = {
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob:"},
        {"font-src", "'self' data:"},
        // The shell's command channel is a WebKit script-message handler, not
        // a network endpoint, so no scheme or loopback origin of its own is
        // needed here: the page connects to its own origin only.
        {"connect-src", "'self'"},
        // Nothing may navigate the page by submitting a form or move its base
        // address with a base element.
        {"form-action", "'none'"},
        {"base-uri", "'none'"},
    };

    c.dev_url = "http://localhost:5173";
    c.feedback_url = "https://tamsel.app/feedback";
    c.external_bin = {"llama-server"};
    return c;
}

}  // namespace

void check_dev_url(const std::string& url) {
    CurlUrlPtr h(curl_url());
    if (!h) throw std::runtime_error("out of memory while parsing the development URL");
    if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw std::runtime_error("the development URL does not parse: " + url);
    char* scheme = nullptr;
    char* host = nullptr;
    const bool has_scheme = curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    const bool has_host = curl_url_get(h.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    const std::string s = has_scheme && scheme ? scheme : "";
    const std::string hst = has_host && host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s != "http" || hst.empty())
        throw std::runtime_error("the development URL is not an http address with a host: " + url);
}

const AppConfig& app_config() {
    static const AppConfig config = make_config();
    return config;
}

AppContext build_app_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.config = app_config();

    check_dev_url(ctx.config.dev_url);

    const std::optional<SemVer> version = parse_semver(ctx.config.identity.version);
    if (!version) throw std::runtime_error("the version is not a semantic version: " + ctx.config.identity.version);
    ctx.package.name = ctx.config.identity.product_name;
    ctx.package.version = *version;
    ctx.package.authors = "Tamsel Team";
    ctx.package.description = "Tamsel Knowledge — Velmora local-first desktop beta";
    ctx.package.crate_name = "tamsel-local";

    ctx.window_icon = make_window_icon();
    ctx.assets = &assets;
    return ctx;
}

}  // namespace tamsel

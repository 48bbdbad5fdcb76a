/*
 * Implements the immediate commands that open an address with the system's handler and read the
 * diagnostics. External links are parsed and normalised first, and a refused link is rejected
 * without reaching the opener. Both open commands share one path that gives the page a single
 * answer.
 */
#include "lib/immediate_commands.h"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "config/app_context.h"
#include "util/whatwg_url.h"

namespace tamsel {
namespace {

// Hands `url` to the opener, which reports back once the system's handler has
// finished; the page gets exactly one answer whatever the opener does.
void open_with_system(AppHandle& app, const std::string& url, std::shared_ptr<Resolver> resolver) {
    // Shared by every copy of done: the first call, from the opener or from the catch below,
    // answers; any later call returns at once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto done = [resolver, answered](std::optional<std::string> error) {
        if (answered->exchange(true)) return;
        if (error)
            resolver->reject(std::move(*error));
        else
            resolver->resolve("null");
    };
    try {
        app.opener().open_url(url, done);
    } catch (const std::exception& e) {
        // An opener that throws answers with the exception's text; if it had already called done,
        // the flag drops this second answer.
        done(std::string(e.what()));
    }
}

}  // namespace

Result<std::string> normalise_external_link(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) return fail(std::string(kInvalidUrl));
    bool web = parsed->scheme == "http" || parsed->scheme == "https";
    if (!web || !parsed->host || !parsed->username.empty() || !parsed->password.empty())
        return fail(std::string(kOnlyPlainWebLinks));
    return parsed->serialize();
}

void open_external_link(AppHandle& app, const std::string& url, std::shared_ptr<Resolver> resolver) {
    auto normal = normalise_external_link(url);
    if (!normal) {
        resolver->reject(normal.error());
        return;
    }
    open_with_system(app, *normal, std::move(resolver));
}

void open_feedback_page(AppHandle& app, std::shared_ptr<Resolver> resolver) {
    open_with_system(app, app_config().feedback_url, std::move(resolver));
}

SystemDiagnostics get_system_diagnostics() { return read_system_diagnostics(); }

}  // namespace tamsel

/*
 * Checks the fixed configuration returned by app_config, the AppContext that build_app_context
 * assembles, and how check_dev_url validates the development address. build_app_context keeps the
 * address of the asset table it is given, carries a configuration equal to app_config's, parses
 * the package version into a SemVer, and attaches a window icon with the same pixels as
 * make_window_icon. An empty asset table is enough to build the whole context.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/window_icon.h"

namespace tamsel {
namespace {

TEST(AppConfig, IdentityAndWindow) {
    const AppConfig& c = app_config();
    EXPECT_EQ(c.identity.product_name, "Tamsel Knowledge");
    EXPECT_EQ(c.identity.executable_name, "tamsel-knowledge");
    EXPECT_EQ(c.identity.version, "0.9.9-beta.5");
    EXPECT_EQ(c.identity.identifier, "app.tamsel.local");

    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.page, "index.html");
    // The title writes the version in its own form, beside the package's.
    EXPECT_EQ(c.window.title, "Tamsel Knowledge — Beta 0.9.9.5");
    EXPECT_EQ(c.window.width, 1440);
    EXPECT_EQ(c.window.height, 900);
    EXPECT_EQ(c.window.min_width, 900);
    EXPECT_EQ(c.window.min_height, 640);

    EXPECT_EQ(c.dev_url, "http://localhost:5173");
    EXPECT_EQ(c.feedback_url, "https://tamsel.app/feedback");
    EXPECT_EQ(c.external_bin, std::vector<std::string>{"llama-server"});
}

TEST(AppConfig, ContentSecurityPolicy) {
    // Any directive added, dropped or changed makes the comparison with app_config().csp fail.
    const CspDirectives expected = {
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob:"},
        {"font-src", "'self' data:"},
        {"connect-src", "'self'"},
        {"form-action", "'none'"},
        {"base-uri", "'none'"},
    };
    EXPECT_EQ(app_config().csp, expected);
}

TEST(AppContext, BuildsPackageFactsIconAndAssets) {
    // The table is built from three empty parts, so nothing in the context depends on having
    // assets.
    const AssetTable empty({}, {}, {});
    const AppContext ctx = build_app_context(empty);
    // The context holds a pointer to the caller's table, which must outlive it.
    EXPECT_EQ(ctx.assets, &empty);
    EXPECT_EQ(ctx.config.identity.version, app_config().identity.version);
    EXPECT_EQ(ctx.config.csp, app_config().csp);

    EXPECT_EQ(ctx.package.name, "Tamsel Knowledge");
    // SemVer's fields are major, minor, patch, pre-release and build, and to_string rebuilds the
    // dotted text with "-" before the pre-release.
    EXPECT_EQ(ctx.package.version, (SemVer{0, 9, 9, "beta.5", ""}));
    EXPECT_EQ(ctx.package.version.to_string(), "0.9.9-beta.5");
    // Only that some author is listed is checked, not who.
    EXPECT_FALSE(ctx.package.authors.empty());
    EXPECT_EQ(ctx.package.description, "Tamsel Knowledge — Velmora local-first desktop beta");
    EXPECT_EQ(ctx.package.crate_name, "tamsel-local");

    EXPECT_EQ(ctx.window_icon.rgba, make_window_icon().rgba);
}

TEST(AppContext, DevelopmentAddressMustBeHttpWithHost) {
    // Both the configured address and a numeric host with a trailing slash pass.
    EXPECT_NO_THROW(check_dev_url(app_config().dev_url));
    EXPECT_NO_THROW(check_dev_url("http://127.0.0.1:5173/"));
    // Each refusal throws std::runtime_error: no scheme, a scheme-relative form, https, file, ws,
    // an empty host, or a space in the host.
    for (const char* bad : {"", "localhost:5173", "//localhost:5173", "https://localhost:5173", "file:///tmp/x",
                            "http://", "http://local host:5173", "ws://localhost:5173"}) {
        EXPECT_THROW(check_dev_url(bad), std::runtime_error) << bad;
    }
}

}  // namespace
}  // namespace tamsel

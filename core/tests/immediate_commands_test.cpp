#include "lib/immediate_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "support/test_app.h"

namespace tamsel {
namespace {

using testing::RecordingResolver;
using testing::TestApp;

const std::string kInvalid(kInvalidUrl);
const std::string kRefused(kOnlyPlainWebLinks);

TEST(NormaliseExternalLink, AcceptsOnlyPlainWebAddresses) {
    struct Case {
        std::string url;
        bool ok;
        std::string expected;  // the serialisation, or the message
    };
    const Case cases[] = {
        {"HTTPS://LOCALHOST/a/../b", true, "https://localhost/b"},
        {"http://127.0.0.1:80", true, "http://127.0.0.1/"},
        {"  \thttps://example.com/x?q=1#frag \n ", true, "https://example.com/x?q=1#frag"},
        {"https://@example.com/", true, "https://example.com/"},
        {"https://:@example.com/", true, "https://example.com/"},
        {"https://example.com:443/a b", true, "https://example.com/a%20b"},
        {"http://bücher.example", true, "http://xn--bcher-kva.example/"},
        {"http://[::1]:8080", true, "http://[::1]:8080/"},
        {"/relative/path", false, kInvalid},
        {"", false, kInvalid},
        {"   ", false, kInvalid},
        {"https://", false, kInvalid},
        {"https://exa mple.com/", false, kInvalid},
        {"http://example.com:70000/", false, kInvalid},
        {"file:///etc/passwd", false, kRefused},
        {"ftp://example.com/", false, kRefused},
        {"javascript:alert(1)", false, kRefused},
        {"JAVASCRIPT:alert(1)", false, kRefused},
        {"mailto:someone@example.com", false, kRefused},
        {"ws://example.com/", false, kRefused},
        {"https://user@example.com/", false, kRefused},
        {"https://user:secret@example.com/", false, kRefused},
        {"https://user:@example.com/", false, kRefused},
        {"https://:secret@example.com/", false, kRefused},
    };
    for (const Case& c : cases) {
        Result<std::string> r = normalise_external_link(c.url);
        ASSERT_EQ(r.ok(), c.ok) << c.url;
        EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expected) << c.url;
    }
}

// An opener that answers only when the test says so, as the system's handler
// does once it has finished.
class DeferredOpener : public Opener {
public:
    std::vector<std::string> opened;
    std::vector<std::function<void(std::optional<std::string>)>> pending;
    void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) override {
        opened.push_back(url);
        pending.push_back(std::move(done));
    }
};

class ThrowingOpener : public Opener {
public:
    void open_url(const std::string&, std::function<void(std::optional<std::string>)>) override {
        throw std::runtime_error("cannot spawn xdg-open");
    }
};

class AppWithOpener : public TestApp {
public:
    explicit AppWithOpener(Opener& o) : opener_(o) {}
    Opener& opener() override { return opener_; }

private:
    Opener& opener_;
};

TEST(OpenExternalLink, RefusedAddressesNeverReachTheOpener) {
    TestApp app;
    for (const char* url : {"javascript:alert(1)", "https://user:pw@example.com/", "/relative/path"}) {
        auto resolver = std::make_shared<RecordingResolver>();
        open_external_link(app, url, resolver);
        ASSERT_EQ(resolver->answers(), 1) << url;
        EXPECT_FALSE(resolver->ok()) << url;
        EXPECT_EQ(resolver->text(), url[0] == '/' ? kInvalid : kRefused) << url;
    }
    EXPECT_TRUE(app.fake_opener.opened.empty());
}

TEST(OpenExternalLink, OpensTheNormalFormAndAnswersNullOnceTheOpenerHasFinished) {
    DeferredOpener opener;
    AppWithOpener app(opener);
    auto resolver = std::make_shared<RecordingResolver>();
    open_external_link(app, "  HTTP://Example.COM:80/a/./b/../c?x y#z ", resolver);
    ASSERT_EQ(opener.opened, std::vector<std::string>{"http://example.com/a/c?x%20y#z"});
    EXPECT_EQ(resolver->answers(), 0);  // not before the system's handler has finished

    opener.pending[0](std::nullopt);
    EXPECT_EQ(resolver->answers(), 1);
    EXPECT_TRUE(resolver->ok());
    EXPECT_EQ(resolver->text(), "null");

    opener.pending[0](std::string("late second report"));  // ignored: one answer only
    EXPECT_EQ(resolver->answers(), 1);
    EXPECT_TRUE(resolver->ok());
}

TEST(OpenExternalLink, AnOpenerFailureRejectsWithItsOwnText) {
    TestApp app;
    app.fake_opener.error = "xdg-open exited with status 3";
    auto resolver = std::make_shared<RecordingResolver>();
    open_external_link(app, "https://example.com", resolver);
    EXPECT_EQ(app.fake_opener.opened, std::vector<std::string>{"https://example.com/"});
    ASSERT_EQ(resolver->answers(), 1);
    EXPECT_FALSE(resolver->ok());
    EXPECT_EQ(resolver->text(), "xdg-open exited with status 3");

    ThrowingOpener thrower;
    AppWithOpener broken(thrower);
    auto second = std::make_shared<RecordingResolver>();
    open_external_link(broken, "https://example.com", second);
    ASSERT_EQ(second->answers(), 1);
    EXPECT_FALSE(second->ok());
    EXPECT_EQ(second->text(), "cannot spawn xdg-open");
}

TEST(OpenFeedbackPage, OpensTheFixedHttpsAddress) {
    const std::string& address = app_config().feedback_url;
    EXPECT_EQ(address.rfind("https://", 0), 0u);
    EXPECT_TRUE(normalise_external_link(address).ok()) << address;

    DeferredOpener opener;
    AppWithOpener app(opener);
    auto resolver = std::make_shared<RecordingResolver>();
    open_feedback_page(app, resolver);
    ASSERT_EQ(opener.opened, std::vector<std::string>{address});
    EXPECT_EQ(resolver->answers(), 0);
    opener.pending[0](std::string("no handler for https"));
    ASSERT_EQ(resolver->answers(), 1);
    EXPECT_FALSE(resolver->ok());
    EXPECT_EQ(resolver->text(), "no handler for https");

    TestApp plain;
    auto ok = std::make_shared<RecordingResolver>();
    open_feedback_page(plain, ok);
    ASSERT_EQ(ok->answers(), 1);
    EXPECT_TRUE(ok->ok());
    EXPECT_EQ(ok->text(), "null");
}

TEST(GetSystemDiagnostics, ReadsTheMachineAndSerialisesKeysInOrder) {
    SystemDiagnostics first = get_system_diagnostics();
    SystemDiagnostics second = get_system_diagnostics();
    EXPECT_GT(first.total_memory, 0u);
    EXPECT_EQ(first.total_memory, second.total_memory);
    EXPECT_EQ(first.cpu_count, second.cpu_count);
    auto json = nlohmann::ordered_json::parse(first.to_json());
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"totalMemory", "availableMemory", "cpuModel", "cpuCount"}));
}

}  // namespace
}  // namespace tamsel

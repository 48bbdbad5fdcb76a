#include "util/whatwg_url.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace tamsel::url {
namespace {

struct Case {
    std::string input;
    const char* expected;  // nullptr: the input does not parse
};

void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        std::optional<std::string> got = normalize(c.input);
        if (c.expected) {
            EXPECT_EQ(got, std::optional<std::string>(c.expected)) << "input: " << c.input;
        } else {
            EXPECT_FALSE(got.has_value()) << "input: " << c.input << " gave " << got.value_or("");
        }
    }
}

TEST(WhatwgUrl, SchemeAndSurroundings) {
    expect_cases({
        {"http://example.com", "http://example.com/"},
        {"HtTp://ExAmPle.CoM/Path/To", "http://example.com/Path/To"},
        {"  https://example.com/x  ", "https://example.com/x"},
        {std::string("\x01\x1f https://example.com/a\x00 \x1f", 27), "https://example.com/a"},
        {"ht\ntp://exa\tmple.com/a\rb", "http://example.com/ab"},
        {"https://example.com/\x7f", "https://example.com/%7F"},
        {"http:example.com", "http://example.com/"},
        {"http:/\\/\\example.com/a", "http://example.com/a"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"http:///example.com/", "http://example.com/"},
        {"web+demo://Host/p", "web+demo://Host/p"},
        {"a1+-.b:x", "a1+-.b:x"},
        // No base URL: anything that is not absolute fails.
        {"", nullptr},
        {"   ", nullptr},
        {"/relative/path", nullptr},
        {"//example.com/", nullptr},
        {"example.com", nullptr},
        {"1http://example.com/", nullptr},
        {"ht tp://example.com/", nullptr},
        {":foo", nullptr},
    });
}

TEST(WhatwgUrl, MissingOrEmptyHostsOfSpecialSchemes) {
    expect_cases({
        {"https://", nullptr},
        {"http://", nullptr},
        {"http:///", nullptr},
        {"http://?x", nullptr},
        {"http://#x", nullptr},
        {"http://:80/", nullptr},
        {"http://user@/", nullptr},
        {"http://@/", nullptr},
    });
}

TEST(WhatwgUrl, Userinfo) {
    expect_cases({
        {"https://@example.com/", "https://example.com/"},
        {"https://:@example.com/", "https://example.com/"},
        {"http://user@example.com/", "http://user@example.com/"},
        {"http://user:@example.com/", "http://user@example.com/"},
        {"http://:pass@example.com/", "http://:pass@example.com/"},
        {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
        {"http://us:er:pw@example.com/", "http://us:er%3Apw@example.com/"},
        {"http://a@b@example.com/", "http://a%40b@example.com/"},
        {"http://ü;=@example.com/", "http://%C3%BC%3B%3D@example.com/"},
    });
}

TEST(WhatwgUrl, Ports) {
    expect_cases({
        {"http://127.0.0.1:80", "http://127.0.0.1/"},
        {"http://example.com:8080/x", "http://example.com:8080/x"},
        {"https://example.com:443/", "https://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://example.com:0080/", "http://example.com/"},
        {"ws://example.com:80/", "ws://example.com/"},
        {"wss://example.com:443/", "wss://example.com/"},
        {"ftp://example.com:21/", "ftp://example.com/"},
        {"foo://example.com:80/", "foo://example.com:80/"},
        {"http://example.com:/", "http://example.com/"},
        {"http://example.com:0/", "http://example.com:0/"},
        {"http://example.com:65535/", "http://example.com:65535/"},
        {"http://example.com:65536/", nullptr},
        {"http://example.com:99999999999999999999/", nullptr},
        {"http://example.com:8a/", nullptr},
        {"http://example.com:-1/", nullptr},
        {"http://example.com:8080?q", "http://example.com:8080/?q"},
    });
}

TEST(WhatwgUrl, Ipv4Hosts) {
    expect_cases({
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0x7F000001/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://0300.0250.0.01/", "http://192.168.0.1/"},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://192.168.257/", "http://192.168.1.1/"},
        {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
        {"http://4294967296/", nullptr},
        {"http://256.0.0.1/", nullptr},
        {"http://1.2.3.256/", nullptr},
        {"http://0x100.2.3.4/", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://1..2/", nullptr},
        {"http://09.2.3.4/", nullptr},
        {"http://foo.09/", nullptr},
        {"http://foo.0x/", nullptr},
        {"http://example.1/", nullptr},
        // Not ending in a number: a domain.
        {"http://1.2.3.4x/", "http://1.2.3.4x/"},
        {"http://0x7f.1.example/", "http://0x7f.1.example/"},
        // Opaque hosts are never IPv4 addresses.
        {"foo://0x7f.1/", "foo://0x7f.1/"},
    });
}

TEST(WhatwgUrl, Ipv6Hosts) {
    expect_cases({
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[0::0]/", "http://[::]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
        {"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
        {"http://[2001:DB8::1]:8080/x", "http://[2001:db8::1]:8080/x"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[0:0:0:0:0:0:13.1.68.3]/", "http://[::d01:4403]/"},
        {"http://[00ab:0000:0001::]/", "http://[ab:0:1::]/"},
        {"foo://[::1]/", "foo://[::1]/"},
        {"http://[::1/", nullptr},
        {"http://[1::2::3]/", nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[1:2:3:4:5:6:7]/", nullptr},
        {"http://[:1]/", nullptr},
        {"http://[1:]/", nullptr},
        {"http://[12345::]/", nullptr},
        {"http://[::1.2.3.]/", nullptr},
        {"http://[::1.2.3.4.5]/", nullptr},
        {"http://[::127.0.0.01]/", nullptr},
        {"http://[::1:2:3:4:5:6:1.2.3.4]/", nullptr},
        {"http://[www.example.com]/", nullptr},
        {"http://[::1]x/", nullptr},
        {"http://[::1]:x/", nullptr},
    });
}

TEST(WhatwgUrl, DomainsAndIdna) {
    expect_cases({
        {"http://bücher.example/", "http://xn--bcher-kva.example/"},
        {"http://BÜCHER.Example/", "http://xn--bcher-kva.example/"},
        {"http://b%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
        {"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/"},
        {"http://faß.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß is kept
        {"http://日本。jp/", "http://xn--wgv71a.jp/"},
        {"http://ＥＸＡＭＰＬＥ．com/", "http://example.com/"},
        {"http://☃.net/", "http://xn--n3h.net/"},
        {"http://ex\u00ADample.com/", "http://example.com/"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://example.com./", "http://example.com./"},
        {"http://a-.b_c.-d/", "http://a-.b_c.-d/"},
        {"http://exa mple.com", nullptr},
        {"http://exa%20mple.com/", nullptr},
        {"http://a<b/", nullptr},
        {"http://a%25b/", nullptr},
        {"http://a%b/", nullptr},
        {"http://ex%00ample.com/", nullptr},
        {"http://a^b/", nullptr},
        {"http://a|b/", nullptr},
        {"http://%C3/", nullptr},
        {"http://xn--/", nullptr},
        {"http://.../", "http://.../"},
        {"http://\xEF\xBF\xBD/", nullptr},
        // Non-special schemes keep an opaque host as written, percent-encoding
        // only what is not printable ASCII.
        {"foo://HOST.example/", "foo://HOST.example/"},
        {"foo://bü/", "foo://b%C3%BC/"},
        {"foo://a%zz/", "foo://a%zz/"},
        {"foo://ex ample/", nullptr},
        {"foo://a<b/", nullptr},
    });
}

TEST(WhatwgUrl, PathsAndDotSegments) {
    expect_cases({
        {"http://example.com/a/./b/../c", "http://example.com/a/c"},
        {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
        {"http://example.com/a/.%2e", "http://example.com/"},
        {"http://example.com/a/%2E./b/%2e", "http://example.com/b/"},
        {"http://example.com/a/..", "http://example.com/"},
        {"http://example.com/../../x", "http://example.com/x"},
        {"http://example.com/a/.", "http://example.com/a/"},
        {"http://example.com/a/...", "http://example.com/a/..."},
        {"http://example.com/a/..?q#f", "http://example.com/?q#f"},
        {"http://example.com//a//", "http://example.com//a//"},
        {"http://example.com/a b", "http://example.com/a%20b"},
        {"http://example.com/ü\"<>`{}", "http://example.com/%C3%BC%22%3C%3E%60%7B%7D"},
        {"http://example.com/%zz%41", "http://example.com/%zz%41"},
        {"http://example.com/a|b'c", "http://example.com/a|b'c"},
        {"foo://host/a/../b", "foo://host/b"},
        {"foo:/a/./b/..", "foo:/a/"},
        {"foo://host", "foo://host"},
        {"foo://", "foo://"},
        {"foo:///x", "foo:///x"},
        {"foo:/.//x", "foo:/.//x"},
        {"foo:/..//x", "foo:/.//x"},
        {"foo://host\\a", nullptr},  // a backslash is a forbidden host code point
    });
}

TEST(WhatwgUrl, QueriesAndFragments) {
    expect_cases({
        {"http://example.com/?a b'c\"d<>", "http://example.com/?a%20b%27c%22d%3C%3E"},
        {"foo://host/?a b'c", "foo://host/?a%20b'c"},
        {"http://example.com/?ü=1&x=%20", "http://example.com/?%C3%BC=1&x=%20"},
        {"http://example.com/?q?r/s", "http://example.com/?q?r/s"},
        {"http://example.com?", "http://example.com/?"},
        {"http://example.com/#", "http://example.com/#"},
        {"http://example.com/?#", "http://example.com/?#"},
        {"http://example.com/#a b`<>\"", "http://example.com/#a%20b%60%3C%3E%22"},
        {"http://example.com/#f#g?h", "http://example.com/#f#g?h"},
        {"http://example.com/#ü", "http://example.com/#%C3%BC"},
        {"http://example.com/a?b#c", "http://example.com/a?b#c"},
    });
}

TEST(WhatwgUrl, OpaquePaths) {
    expect_cases({
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"JavaScript:alert(1)", "javascript:alert(1)"},
        {"mailto:User@Example.com?subject=a b", "mailto:User@Example.com?subject=a%20b"},
        {"data:text/plain,a b", "data:text/plain,a b"},
        {"sc:\u00e9/..#x y", "sc:%C3%A9/..#x%20y"},
        {"about:blank", "about:blank"},
    });
}

TEST(WhatwgUrl, FileUrls) {
    expect_cases({
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"file://localhost/etc", "file:///etc"},
        {"FILE://LOCALHOST/x", "file:///x"},
        {"file://host/x", "file://host/x"},
        {"file:/x", "file:///x"},
        {"file:x", "file:///x"},
        {"file:", "file:///"},
        {"file:///a/../../b", "file:///b"},
        {"file:///C|/a", "file:///C:/a"},
        {"file://C|/a", "file:///C:/a"},
        {"file:///C:/../x", "file:///C:/x"},
        {"file:\\\\host\\share", "file://host/share"},
        {"file://[1::]/", "file://[1::]/"},
        {"file://a b/", nullptr},
    });
}

TEST(WhatwgUrl, RecordFields) {
    auto u = parse("HTTPS://us%65r:p%40ss@[::1]:8443/a/b?c#d");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "us%65r");
    EXPECT_EQ(u->password, "p%40ss");
    ASSERT_TRUE(u->host);
    EXPECT_EQ(u->host->kind, HostKind::ipv6);
    EXPECT_EQ(u->host->text, "[::1]");
    EXPECT_EQ(u->port, std::optional<std::uint16_t>(8443));
    EXPECT_EQ(u->path, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(u->query, std::optional<std::string>("c"));
    EXPECT_EQ(u->fragment, std::optional<std::string>("d"));
    EXPECT_EQ(u->serialize(true), "https://us%65r:p%40ss@[::1]:8443/a/b?c");

    auto mail = parse("mailto:x@y");
    ASSERT_TRUE(mail);
    EXPECT_FALSE(mail->host);
    EXPECT_TRUE(mail->has_opaque_path);
    EXPECT_EQ(mail->opaque_path, "x@y");

    auto v4 = parse("http://0x7f.1");
    ASSERT_TRUE(v4 && v4->host);
    EXPECT_EQ(v4->host->kind, HostKind::ipv4);
    EXPECT_EQ(v4->path, std::vector<std::string>{""});

    auto file = parse("file:///x");
    ASSERT_TRUE(file && file->host);
    EXPECT_EQ(file->host->kind, HostKind::empty);
}

TEST(WhatwgUrl, Ipv6SerialiserCompressesTheFirstLongestRun) {
    EXPECT_EQ(serialize_ipv6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
    EXPECT_EQ(serialize_ipv6({1, 0, 0, 0, 0, 0, 0, 0}), "1::");
    EXPECT_EQ(serialize_ipv6({0, 1, 0, 1, 0, 1, 0, 1}), "0:1:0:1:0:1:0:1");
    EXPECT_EQ(serialize_ipv6({1, 0, 0, 1, 0, 0, 1, 1}), "1::1:0:0:1:1");
    EXPECT_EQ(serialize_ipv6({0xabcd, 0xef, 0, 0, 0, 0, 0xf, 0}), "abcd:ef::f:0");
}

}  // namespace
}  // namespace tamsel::url

#pragma once
// A parser and serialiser of absolute URLs after the WHATWG URL Standard (the
// rules browsers follow): the basic URL parser without a base URL, the host
// parser with IPv4, IPv6, opaque hosts and domains (IDNA through libidn2), and
// the URL serialiser.
//
// Domain to ASCII follows UTS #46 non-transitional processing with the
// standard's lenient options as far as libidn2 allows: ASCII domains without
// "xn--" labels are only lower-cased; other labels go through libidn2, label
// by label. libidn2 still refuses some labels with a non-ASCII code point that
// the standard accepts: one that starts or ends with a hyphen or has "--" in
// its third and fourth places, one that also holds ASCII punctuation other
// than "-" and "_" (such as "$" or "*"), and one beyond 63 bytes once encoded.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
    HostKind kind = HostKind::empty;
    std::string text;  // the serialised host; an IPv6 address in brackets
};

struct Url {
    std::string scheme;  // lower-case, without the colon
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // never the scheme's default port
    bool has_opaque_path = false;
    std::string opaque_path;        // when has_opaque_path
    std::vector<std::string> path;  // segments, when not has_opaque_path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    std::string serialize(bool exclude_fragment = false) const;
};

// Parses `input` (UTF-8) as an absolute URL; nothing when it does not parse.
std::optional<Url> parse(std::string_view input);

// The URL's serialisation, or nothing when it does not parse.
std::optional<std::string> normalize(std::string_view input);

// The host parser: `not_special` selects the opaque-host rules.
std::optional<Host> parse_host(std::string_view input, bool not_special);

// Domain to ASCII with the standard's lenient options; nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

using Ipv6Address = std::array<std::uint16_t, 8>;
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6Address& address);  // without brackets

std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tamsel::url

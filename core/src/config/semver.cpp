/*
 * Parses and prints Semantic Versioning strings. parse_semver works from the right. Everything
 * after the first "+" is build metadata, and then everything after the first "-" of what remains
 * is the pre-release. The rest must be exactly three numeric parts. The helpers split on dots,
 * check identifier characters, and read numbers into 64-bit values with an overflow test.
 */
#include "config/semver.h"

#include <limits>
#include <vector>

namespace tamsel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_numeric(std::string_view s) {
    if (s.empty() || !all_digits(s)) return std::nullopt;
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The value fits only when value <= (max - digit) / 10. With max = 18446744073709551615,
        // "18446744073709551615" is accepted. "18446744073709551616" is refused at its last digit:
        // 1844674407370955161 exceeds (max - 6) / 10 = 1844674407370955160.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        // There is always one more part than there are dots, so "" gives one empty part and "1..2"
        // gives an empty middle part; the callers reject both.
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; with `numeric_rule`,
// an identifier of digits only may not have a leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    for (std::string_view id : split_dots(s)) {
        if (id.empty()) return false;
        for (char c : id)
            if (!is_ident_char(c)) return false;
        // The leading-zero rule applies only to the pre-release: "01" is refused there but allowed
        // in build metadata, while "0" and "0a" pass in both.
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;

    // The "+" is cut first because build metadata may contain "-": "1.0.0+build-7" has no
    // pre-release. Later hyphens stay inside the pre-release, so "1.0.0-rc-1" gives the
    // pre-release "rc-1".
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = rest.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre = std::string(pre);
        rest = rest.substr(0, dash);
    }

    const std::vector<std::string_view> core = split_dots(rest);
    if (core.size() != 3) return std::nullopt;
    const auto major = parse_numeric(core[0]);
    const auto minor = parse_numeric(core[1]);
    const auto patch = parse_numeric(core[2]);
    // parse_numeric refuses empty parts, signs and leading zeros, so "1.02.3" and "1..3" give
    // nothing.
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace tamsel

/*
 * Parses absolute URLs in the manner of the WHATWG basic URL parser with no base URL, and writes
 * them back in normal form. parse decodes the input to code points, trims it, strips tabs and
 * newlines, then runs a state machine that fills a Url record, handing each host to parse_host.
 * parse_host chooses between IPv6, opaque hosts, and domains that domain_to_ascii converts with
 * libidn2 and that become IPv4 addresses when they end in a number. Url::serialize writes the
 * record back, and normalize is parse followed by serialize.
 */
#include "util/whatwg_url.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace tamsel::url {
namespace {

// Returned by the position readers past either end; it lies above every code point, so no state
// mistakes the end for a character.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// -- code points --------------------------------------------------------------

// Decodes UTF-8, each ill-formed byte becoming U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    // Unlike utf8_lossy, each ill-formed byte gives its own U+FFFD and scanning resumes at the
    // next byte, so the truncated "\xE2\x82" gives two U+FFFDs.
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0, min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // Lead bytes outside C2 to F4 leave len at 0 and fail here; every byte of the sequence
        // must be present before any is read.
        bool good = len > 0 && i + len <= s.size();
        for (int k = 1; good && k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) good = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong, surrogate and out-of-range values are caught after assembly: E0 80 80 builds
        // 0, below min 0x800; ED A0 80 builds 0xD800.
        if (good && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) good = false;
        if (good) {
            out.push_back(cp);
            i += len;
        } else {
            out.push_back(kReplacement);
            ++i;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Callers test is_ascii_hex first; letters go through ascii_lower, so 'F' and 'f' both give 15.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// -- percent-encoding -----------------------------------------------------------

bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }
// Each percent-encode set grows from another: C0 control (which also takes everything above '~',
// so every non-ASCII code point is encoded) to fragment; C0 control to query to special query;
// query to path to userinfo.
bool in_fragment_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

// UTF-8 percent-encodes one code point with the given set.
template <class Set>
void percent_encode(std::string& out, char32_t c, Set in_set) {
    // A code point outside the set is written as UTF-8; one inside becomes a %XX escape per UTF-8
    // byte, in uppercase hex: U+00E9 gives "%C3%A9", a space "%20".
    if (!in_set(c)) {
        append_utf8(out, c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
}

template <class Set>
std::string percent_encode_all(std::u32string_view s, Set in_set) {
    std::string out;
    for (char32_t c : s) percent_encode(out, c, in_set);
    return out;
}

// Only '%' followed by two hex digits is decoded; any other '%' stays, so "%41%4" gives "A%4". The
// bytes produced need not be valid UTF-8, which parse_host checks afterwards.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%' && i + 2 < s.size() && is_ascii_hex(static_cast<unsigned char>(s[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(s[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// -- hosts ------------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse C0 controls, '%' and DEL.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser; values are capped just above 2^32, which is all the
// caller has to tell apart.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // "0x" or "0X" selects hex and any other leading '0' octal: "0x7f" gives 127, "010" gives 8,
    // and "09" fails on '9'.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only the prefix, as in "0x", reads as 0.
    if (input.empty()) return 0;
    // Clamping at 2^40 keeps the value from overflowing on long digit runs; any value above 2^32
    // fails parse_ipv4's limit alike.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * radix + digit;
        if (value > kCap) value = kCap;
    }
    return value;
}

// Always yields at least one part: "" gives one empty part and "a." gives "a" and "".
std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dots(input);
    // One trailing dot is dropped, so "1.2.3.4." still ends in a number; an empty name gives
    // false.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
        if (all_digits) return true;
    }
    // Otherwise the last label counts when it reads as an IPv4 number, such as "0x1f"; "foo.0x1f"
    // is then sent to parse_ipv4 and refused there, while "example.com" stays a domain.
    return parse_ipv4_number(last).has_value();
}

// '%' is not forbidden here, so escapes already in the host are kept; C0 controls and code points
// above '~' are percent-encoded, and an empty host becomes HostKind::empty.
std::optional<Host> parse_opaque_host(std::string_view input) {
    std::u32string cps = decode_utf8(input);
    for (char32_t c : cps)
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    std::string text = percent_encode_all(cps, in_c0_control_set);
    return Host{text.empty() ? HostKind::empty : HostKind::opaque, std::move(text)};
}

// UTS #46 deviation characters, which transitional processing maps away.
bool has_deviation_character(std::string_view utf8) {
    for (char32_t c : decode_utf8(utf8))
        if (c == 0x00DF || c == 0x1E9E || c == 0x03C2 || c == 0x200C || c == 0x200D) return true;
    return false;
}

std::optional<std::string> idna_label_to_ascii(const std::string& label) {
    auto run = [&](int flags, int& rc) -> std::optional<std::string> {
        uint8_t* out = nullptr;
        rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out, flags);
        // The answer that libidn2 allocates is owned here and freed with std::free on every path,
        // failure included.
        std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
        if (rc != IDN2_OK || !out) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(out));
    };
    int rc = IDN2_OK;
    // Non-transitional processing with NFC comes first; a failure other than IDN2_DISALLOWED, or a
    // label holding a deviation character, ends in nothing.
    if (auto r = run(IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, rc)) return r;
    // libidn2 checks labels against IDNA2008, which refuses symbols (such as
    // U+2603 or emoji) that UTS #46 allows. Transitional processing skips that
    // check and maps like non-transitional processing unless a deviation
    // character is present.
    if (rc == IDN2_DISALLOWED && !has_deviation_character(label)) return run(IDN2_NFC_INPUT | IDN2_TRANSITIONAL, rc);
    return std::nullopt;
}

// Full stop, ideographic full stop, fullwidth full stop and halfwidth ideographic full stop all
// separate labels; each is written as '.'.
bool is_idna_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

}  // namespace

// -- domain to ASCII ---------------------------------------------------------------

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool has_xn_label = false;
    if (ascii) {
        for (std::string_view label : split_on_dots(domain))
            if (label.size() >= 4 && iequals_ascii(label.substr(0, 4), "xn--")) has_xn_label = true;
    }
    // Fast path: an all-ASCII domain with no label starting "xn--" in any case is only lowercased,
    // as "Example.COM" to "example.com"; its forbidden characters are caught by the final check.
    if (ascii && !has_xn_label) {
        result.reserve(domain.size());
        for (char c : domain) result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
    } else {
        // Any non-ASCII code point or "xn--" label sends the whole name through decoding and
        // label-by-label conversion.
        std::u32string cps = decode_utf8(domain);
        // ASCII code points that UTS #46 leaves in place would fail the
        // forbidden-code-point test below anyway; refusing them first also
        // keeps a NUL from reaching libidn2.
        for (char32_t c : cps)
            if (c < 0x80 && is_forbidden_domain_code_point(c)) return std::nullopt;
        // Label by label, so that libidn2's limit on the whole name's length,
        // which the standard does not apply, does not come into play.
        std::u32string label;
        // Emits the current label and empties it: ASCII labels not starting "xn--" are lowercased
        // directly, others go through libidn2, so "bücher" becomes "xn--bcher-kva"; an empty label
        // adds nothing, so "a..b" keeps both dots.
        auto flush = [&]() -> bool {
            bool label_ascii = true;
            for (char32_t c : label) label_ascii = label_ascii && c < 0x80;
            std::string utf8 = to_utf8(label);
            if (label_ascii && !(utf8.size() >= 4 && iequals_ascii(utf8.substr(0, 4), "xn--"))) {
                for (char c : utf8) result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
            } else {
                auto converted = idna_label_to_ascii(utf8);
                if (!converted) return false;
                for (char c : *converted) result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
            }
            label.clear();
            return true;
        };
        for (char32_t c : cps) {
            if (is_idna_label_separator(c)) {
                if (!flush()) return std::nullopt;
                result.push_back('.');
            } else {
                label.push_back(c);
            }
        }
        // The last label has no separator after it, so it is flushed here.
        if (!flush()) return std::nullopt;
    }
    // An empty result is refused; the forbidden-code-point pass then covers both paths, libidn2's
    // output included.
    if (result.empty()) return std::nullopt;
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

// -- IPv4 ---------------------------------------------------------------------------

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    // One trailing empty part is dropped as in ends_in_a_number; an empty part elsewhere fails
    // parse_ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last part fills the bytes left over: with 1 to 4 parts its limit is 2^32, 2^24, 2^16 or
    // 2^8.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i) out.push_back('.');
    }
    return out;
}

// -- IPv6 ---------------------------------------------------------------------------

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
    // The eight 16-bit pieces, zero until written; the pieces that "::" stands for stay zero.
    Ipv6Address address{};
    int piece_index = 0;
    // The index of the piece just after "::", or -1 while none has been seen.
    int compress = -1;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) -> char32_t { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof; };

    // A leading ':' must start "::"; like a later "::", it leaves one piece zero and sets compress
    // to the next index.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) return std::nullopt;
        // A single ':' after a piece was consumed below, so a ':' here is the second of "::"; a
        // second "::" is refused.
        if (at(pointer) == ':') {
            if (compress != -1) return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits; a fifth is left under pointer, and the final else branch
        // refuses it.
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 16 + hex_value(at(pointer));
            ++pointer;
            ++length;
        }
        // A '.' after the digits means they were the first number of an embedded IPv4 address, so
        // pointer goes back to re-read them in decimal.
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            pointer -= length;
            // The four numbers fill two pieces, so they can start no later than piece 6.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(at(pointer))) return std::nullopt;
                while (is_ascii_digit(at(pointer))) {
                    int number = static_cast<int>(at(pointer) - '0');
                    // Each number is 0 to 255 with no leading zero: "01" is refused.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            // A trailing single ':' is refused.
            if (at(pointer) == kEof) return std::nullopt;
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // The pieces written after "::" are swapped to the end. Example: "1::2" leaves [1, 0, 2, 0, 0,
    // 0, 0, 0] with compress 2 and piece_index 3, and one swap moves the 2 into piece 7.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" exactly eight pieces are needed.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1, best_len = 1;
    // best_len starts at 1 and the test is '>', so a lone zero is never compressed and the first
    // of two equal runs wins.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best_len = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        // After the previous piece's trailing ':', one more ':' makes "::", or "::" itself at the
        // start; the run's zeros are then skipped. Example: [1, 0, 0, 0, 0, 0, 0, 2] gives "1::2".
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // Lowercase hex without leading zeros; zero itself gives "0".
        std::string piece;
        unsigned v = address[i];
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7) out.push_back(':');
    }
    return out;
}

// -- host parser ----------------------------------------------------------------------

std::optional<Host> parse_host(std::string_view input, bool not_special) {
    // A bracketed host must be IPv6 and keeps its brackets in the serialized form, as "[::1]".
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return Host{HostKind::ipv6, "[" + serialize_ipv6(*address) + "]"};
    }
    // Hosts of non-special URLs are opaque and may be empty; those of special URLs never are.
    if (not_special) return parse_opaque_host(input);
    if (input.empty()) return std::nullopt;
    // Decoding comes first, so "EXAMPLE%2Ecom" gives "example.com".
    std::string domain = percent_decode(input);
    // Ill-formed UTF-8 decodes to U+FFFD, which domain to ASCII refuses.
    std::u32string decoded = decode_utf8(domain);
    for (char32_t c : decoded)
        if (c == kReplacement) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::nullopt;
        return Host{HostKind::ipv4, serialize_ipv4(*v4)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

// -- URL record ---------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    // "file" and the non-special schemes have no default port.
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host->text;
        if (port) out += ":" + std::to_string(*port);
    }
    if (has_opaque_path) {
        out += opaque_path;
    } else {
        // With no host, a path starting with an empty segment would read back as "//" and an
        // authority, so "/." goes first: path ["", "x"] in scheme "a" gives "a:/.//x", which parse
        // reads back to the same path.
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const std::string& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (!exclude_fragment && fragment) out += "#" + *fragment;
    return out;
}

// -- the basic URL parser ----------------------------------------------------------------

namespace {

// "C:" or "C|"; a normalized one has ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// A state may step pointer back by one so the next state reads the same code point again.
enum class State {
    scheme_start,
    scheme,
    path_or_authority,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

}  // namespace

std::optional<Url> parse(std::string_view text) {
    std::u32string raw = decode_utf8(text);
    std::size_t begin = 0, end = raw.size();
    while (begin < end && is_c0_control_or_space(raw[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(raw[end - 1])) --end;
    std::u32string input;
    input.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (!is_ascii_tab_or_newline(raw[i])) input.push_back(raw[i]);

    Url url;
    State state = State::scheme_start;
    std::u32string buffer;      // code points, for the scheme, authority and host states
    std::string path_buffer;    // the current path segment, percent-encoded
    // at_sign_seen and password_token_seen carry across every '@' of the authority;
    // inside_brackets keeps the colons of an IPv6 host from starting the port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    auto at = [&](std::ptrdiff_t i) -> char32_t { return i >= 0 && i < n ? input[i] : kEof; };
    auto remaining_starts_with = [&](std::ptrdiff_t pointer, char32_t c) { return at(pointer + 1) == c; };

    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const char32_t c = at(pointer);
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(c));
                    state = State::scheme;
                } else {
                    // With no base URL, the no-scheme state fails.
                    return std::nullopt;
                }
                break;

            case State::scheme:
                // Scheme letters are lowercased as they are read, so "HTTP:" gives "http".
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(c));
                } else if (c == ':') {
                    url.scheme = to_utf8(buffer);
                    buffer.clear();
                    // "file" has its own states; other special schemes look for "//"; a
                    // non-special scheme followed by '/' goes on past that slash, and one without
                    // it has an opaque path, as "mailto:a@b" does.
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.is_special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with(pointer, '/')) {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.has_opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    // Any other character, or the end before a ':', refuses the input, so
                    // "example.com" alone fails.
                    return std::nullopt;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                // The "//" is skipped when present; without it, as in "http:example.com", the
                // authority starts right after the colon.
                if (c == '/' && remaining_starts_with(pointer, '/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                // Any number of slashes and backslashes before the authority is skipped.
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t cp : buffer) {
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.password : url.username, cp, in_userinfo_set);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // pointer moves back to just before the text after the last '@', so the host
                    // state re-reads it; with no '@' that is the whole authority.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::host:
                // A ':' outside brackets ends the host and starts the port; inside them it belongs
                // to the IPv6 address.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(to_utf8(buffer), !url.is_special());
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    --pointer;
                    if (url.is_special() && buffer.empty()) return std::nullopt;
                    auto host = parse_host(to_utf8(buffer), !url.is_special());
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t d : buffer) {
                            // The limit is tested after each digit, so a long run of digits fails
                            // before it can overflow.
                            port = port * 10 + (d - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        if (default_port(url.scheme) == port)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.scheme = "file";
                url.host = Host{HostKind::empty, ""};
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    std::string host_text = to_utf8(buffer);
                    if (is_windows_drive_letter(host_text)) {
                        // The drive letter is kept and becomes the first path segment.
                        path_buffer = host_text;
                        buffer.clear();
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = Host{HostKind::empty, ""};
                        state = State::path_start;
                    } else {
                        auto host = parse_host(host_text, !url.is_special());
                        if (!host) return std::nullopt;
                        // parse_host lowercases the domain, so "LOCALHOST" also becomes the empty
                        // host.
                        if (host->text == "localhost") host = Host{HostKind::empty, ""};
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::path_start:
                if (url.is_special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path: {
                // A backslash separates segments only in special URLs.
                const bool slash = c == '/' || (url.is_special() && c == '\\');
                if (c == kEof || slash || c == '?' || c == '#') {
                    if (is_double_dot_segment(path_buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot_segment(path_buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot_segment(path_buffer)) {
                        // A drive letter as the first segment of a file path has its '|' made ':'.
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(path_buffer))
                            path_buffer[1] = ':';
                        url.path.push_back(path_buffer);
                    }
                    path_buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    // Code points are encoded as they arrive, so "a b" is stored as "a%20b" before
                    // the dot tests run; '%' is not encoded, so "%2e" still counts as a dot.
                    percent_encode(path_buffer, c, in_path_set);
                }
                break;
            }

            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    // An opaque path keeps spaces and other printable ASCII; only C0 controls and
                    // code points above '~' are encoded.
                    percent_encode(url.opaque_path, c, in_c0_control_set);
                }
                break;

            case State::query:
                if (c == '#' || c == kEof) {
                    *url.query += url.is_special() ? percent_encode_all(buffer, in_special_query_set)
                                                   : percent_encode_all(buffer, in_query_set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::fragment:
                // url.fragment was set before this state; each code point is encoded on arrival
                // with the fragment set.
                if (c != kEof) percent_encode(*url.fragment, c, in_fragment_set);
                break;
        }
        // A state that stepped back at the end runs again on the end.
        if (pointer >= n) break;
    }
    return url;
}

std::optional<std::string> normalize(std::string_view input) {
    auto url = parse(input);
    if (!url) return std::nullopt;
    return url->serialize();
}

}  // namespace tamsel::url

/*
 * Makes random version-4 UUID text from 16 bytes of OpenSSL's RAND_bytes, and reads UUID text back
 * into 16 bytes. parse_uuid picks the written form by length alone and hands the 32 digits to
 * parse_digits.
 */
#include "util/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace tamsel {

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    // RAND_bytes reports success with 1; any other answer throws std::runtime_error.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("generatore casuale non disponibile");
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0f]);
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 digits, with hyphens exactly after the 8th, 12th, 16th and 20th when
// `hyphenated`.
std::optional<std::array<std::uint8_t, 16>> parse_digits(std::string_view t, bool hyphenated) {
    if (t.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (t[i] != '-') return std::nullopt;
            continue;
        }
        int v = hex_value(t[i]);
        if (v < 0) return std::nullopt;
        // Even digits fill the high nibble and odd ones the low: "1f" as digits 0 and 1 makes
        // out[0] = 0x10 | 0x0f = 0x1f.
        out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 ? v : v << 4));
        ++digit;
    }
    return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    // 32 bare digits, 36 hyphenated, 38 in braces, or 45 after the prefix "urn:uuid:", which is
    // compared exactly, in lowercase.
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == 36) return parse_digits(text, true);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return parse_digits(text.substr(1, 36), true);
    if (text.size() == kUrn.size() + 36 && text.substr(0, kUrn.size()) == kUrn)
        return parse_digits(text.substr(kUrn.size()), true);
    return std::nullopt;
}

}  // namespace tamsel

#include "text_encoding.h"

#include <cstdint>

#include "util/utf8.h"

namespace qv {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; the five unassigned ones map to the C1
// controls of the same number, as decoders commonly do.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                tamsel::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf16_unit(out, u);
    }
    if (i < bytes.size()) tamsel::append_utf8(out, 0xFFFD);  // a lone last byte
    return out;
}

}  // namespace

void append_utf16_unit(std::string& out, char16_t unit) {
    tamsel::append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{unit});
}

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += ch;
        else if (c < 0xA0) tamsel::append_utf8(out, kCp1252High[c - 0x80]);
        else tamsel::append_utf8(out, c);
    }
    return out;
}

DecodedText decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        std::string_view rest = bytes.substr(3);
        // A UTF-8 mark in front of bytes that are not UTF-8 is taken at its
        // word; the broken sequences become U+FFFD when the answer is written.
        return {std::string(rest), TextEncoding::Utf8Bom};
    }
    if (bytes.starts_with("\xFF\xFE")) return {utf16_to_utf8(bytes.substr(2), true), TextEncoding::Utf16LeBom};
    if (bytes.starts_with("\xFE\xFF")) return {utf16_to_utf8(bytes.substr(2), false), TextEncoding::Utf16BeBom};
    if (tamsel::is_valid_utf8(bytes)) return {std::string(bytes), TextEncoding::Utf8};
    return {windows1252_to_utf8(bytes), TextEncoding::Windows1252};
}

}  // namespace qv

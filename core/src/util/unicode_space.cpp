/*
 * Tests code points for Unicode white space and trims it from both ends of UTF-8 text, decoding
 * with decode_utf8; a byte that is not valid UTF-8 ends the trim on that side.
 */
#include "util/unicode_space.h"

#include "util/utf8.h"

namespace tamsel {

bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    // From the front: characters while they are white space.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        auto cp = decode_utf8(text, next);
        if (!cp || !is_unicode_whitespace(*cp)) break;
        start = next;
    }
    // From the back: step to the start of the last character, test it.
    std::size_t end = text.size();
    while (end > start) {
        // Back over at most three continuation bytes to a lead byte. Example: "a\xC2\xA0" steps
        // from index 2 to 1, decodes U+00A0 ending exactly at 3, and trims to "a".
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
        std::size_t pos = begin;
        auto cp = decode_utf8(text, pos);
        // pos != end means the bytes found are not one character ending at `end`, so they count as
        // text.
        if (!cp || pos != end || !is_unicode_whitespace(*cp)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace tamsel

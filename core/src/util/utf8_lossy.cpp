/*
 * Repairs UTF-8 by copying valid sequences and replacing each maximal invalid subsequence with one
 * U+FFFD; make_valid_utf8 runs the repair only after is_valid_utf8 fails.
 */
#include "util/utf8_lossy.h"

#include "util/utf8.h"

namespace tamsel {

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // A stray continuation byte, or a lead that starts no valid sequence, gives one U+FFFD
            // on its own.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Counts the continuation bytes that fit; on a mismatch the lead and the bytes that fit
        // become one U+FFFD and scanning resumes at the mismatching byte, so "\xE2\x82A" gives
        // U+FFFD then "A".
        std::size_t k = i + 1, got = 0;
        while (got < need && k < s.size()) {
            unsigned char c = byte(k);
            if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
            ++k;
            ++got;
        }
        if (got == need) out.append(s.substr(i, need + 1));
        else out += "\xEF\xBF\xBD";
        i = k;
    }
    return out;
}

void make_valid_utf8(std::string& text) {
    if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

}  // namespace tamsel

#include "util/utf8_lossy.h"

namespace tamsel {

namespace {

// The sequence that begins at s[i]: `valid` tells whether it is one well-formed
// character, and `length` how many bytes it takes (for an invalid one, the
// maximal subsequence that a decoder replaces by one U+FFFD).
struct Sequence {
    bool valid;
    std::size_t length;
};

Sequence sequence_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return {true, 1};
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
        return {false, 1};
    }
    std::size_t k = i + 1, got = 0;
    while (got < need && k < s.size()) {
        unsigned char c = byte(k);
        if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
        ++k;
        ++got;
    }
    return {got == need, k - i};
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        Sequence seq = sequence_at(s, i);
        if (seq.valid) out.append(s.substr(i, seq.length));
        else out += "\xEF\xBF\xBD";
        i += seq.length;
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Sequence seq = sequence_at(s, i);
        if (!seq.valid) return false;
        i += seq.length;
    }
    return true;
}

}  // namespace tamsel

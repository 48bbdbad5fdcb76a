#include "util/utf8_lossy.h"

namespace tamsel {
namespace {

// The sequence that starts at `i`: its length and whether it is a valid
// character. An invalid one is the maximal subpart of a sequence (at least
// one byte), which a decoder replaces by one U+FFFD.
struct Step {
    std::size_t length;
    bool valid;
};

Step step_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return {1, true};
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
        return {1, false};
    }
    std::size_t k = i + 1, got = 0;
    while (got < need && k < s.size()) {
        unsigned char c = byte(k);
        if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
        ++k;
        ++got;
    }
    return {k - i, got == need};
}

// The length of the longest valid prefix of `s`.
std::size_t valid_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII, the common case, eight bytes at a time.
        while (i + 8 <= s.size()) {
            unsigned long long word = 0;
            for (std::size_t k = 0; k < 8; ++k)
                word |= static_cast<unsigned long long>(static_cast<unsigned char>(s[i + k])) << (8 * k);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        Step st = step_at(s, i);
        if (!st.valid) return i;
        i += st.length;
    }
    return s.size();
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = valid_prefix(s.substr(i));
        out.append(s.substr(i, run));
        i += run;
        if (i >= s.size()) break;
        out += "\xEF\xBF\xBD";
        i += step_at(s, i).length;
    }
    return out;
}

bool is_valid_utf8(std::string_view s) { return valid_prefix(s) == s.size(); }

void make_valid_utf8(std::string& text) {
    if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

}  // namespace tamsel

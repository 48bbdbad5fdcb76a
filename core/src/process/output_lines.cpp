/*
 * Splits a byte stream into lines: feed keeps at most max_line_ bytes of the current line, and any
 * bytes past that are skipped until the next newline. finish hands out the rest.
 */
#include "process/output_lines.h"

namespace tamsel {
namespace {

// Drops an incomplete UTF-8 sequence at the end of `s`.
void drop_cut_sequence(std::string& s) {
    std::size_t i = s.size();
    std::size_t back = 0;
    // Steps back over at most four continuation bytes to the sequence's lead byte; for example, a
    // pending line ending in 0xC3 has back 0 and need 2, so the lone 0xC3 is removed.
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return;
    unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > 1 && back + 1 < need) s.resize(i - 1);
}

}  // namespace

void OutputLines::take(std::string_view part) {
    if (full_) return;
    // Never underflows: take stops appending once pending_ reaches max_line_ and sets full_, and
    // full_ returns early.
    std::size_t room = max_line_ - pending_.size();
    if (part.size() <= room) {
        pending_.append(part);
        return;
    }
    pending_.append(part.substr(0, room));
    drop_cut_sequence(pending_);
    full_ = true;
}

std::string OutputLines::feed(std::string_view bytes) {
    std::string lines;
    for (;;) {
        std::size_t nl = bytes.find('\n');
        take(bytes.substr(0, nl));
        if (nl == std::string_view::npos) return lines;
        lines.append(pending_).push_back('\n');
        pending_.clear();
        // A new line starts with an empty buffer and room for max_line_ bytes again.
        full_ = false;
        bytes.remove_prefix(nl + 1);
    }
}

std::string OutputLines::finish() {
    std::string rest;
    rest.swap(pending_);
    full_ = false;
    return rest;
}

}  // namespace tamsel

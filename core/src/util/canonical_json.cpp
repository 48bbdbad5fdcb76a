/*
 * Checks in one recursive-descent pass whether text is exactly what the writer would produce for
 * the value it parses to, without building that value. Scanner's value, object, array, string and
 * number share one position and fail at the first byte out of form; whole also requires the value
 * to end the text. Objects keep their previous key per depth to enforce ascending keys. Members of
 * the top-level object reach the callback as they are accepted, so the callback may already have
 * seen members of text that later fails.
 */
#include "util/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/strict_json.h"
#include "util/utf8.h"

namespace tamsel::canonical_json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class Scanner {
public:
    // keys_ has a slot for each depth from 0 to max_depth; object depths start at 1, so slot 0 is
    // never used.
    Scanner(std::string_view text, std::size_t max_depth, const TopMember& top)
        : s_(text), max_depth_(max_depth), keys_(max_depth + 1), top_(top) {}

    bool whole() { return value(0) && pos_ == s_.size(); }

private:
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    bool value(std::size_t depth) {
        if (pos_ >= s_.size()) return false;
        switch (s_[pos_]) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Anything else, white space included, goes to number, which refuses a value that does
            // not start with '-' or a digit.
            default: return number();
        }
    }

    bool object(std::size_t depth) {
        // Nesting past max_depth is refused before anything is consumed, which also bounds the
        // recursion.
        if (depth > max_depth_) return false;
        ++pos_;
        if (at('}')) {
            ++pos_;
            return true;
        }
        // The previous key and the current one of this depth; the writer's
        // keys ascend strictly, so a repeated key is not its form either.
        auto& [previous, current] = keys_[depth];
        for (bool first = true;; first = false) {
            if (!at('"')) return false;
            current.clear();
            if (!string(&current)) return false;
            // Unescaped keys are compared byte by byte: "a" then "b" passes, while "b" then "a",
            // or "a" twice, fails.
            if (!first && !(previous < current)) return false;
            // The swap keeps the accepted key in previous and reuses the old buffer for the next
            // key.
            previous.swap(current);
            if (!at(':')) return false;
            ++pos_;
            const std::size_t start = pos_;
            if (!value(depth)) return false;
            // Only depth 1 is the top-level object; the value text passed on is the exact slice
            // just scanned.
            if (depth == 1 && top_) top_(previous, s_.substr(start, pos_ - start));
            if (at(',')) {
                ++pos_;
                continue;
            }
            if (!at('}')) return false;
            ++pos_;
            return true;
        }
    }

    bool array(std::size_t depth) {
        if (depth > max_depth_) return false;
        ++pos_;
        if (at(']')) {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            if (at(',')) {
                ++pos_;
                continue;
            }
            if (!at(']')) return false;
            ++pos_;
            return true;
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // A string as the writer escapes it: '"' and '\' with a backslash, the
    // five short escapes, other control characters as \u00xx in lower case,
    // everything else (valid UTF-8) as it is.
    bool string(std::string* out) {
        ++pos_;
        for (;;) {
            if (pos_ >= s_.size()) return false;
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // A raw control byte inside a string is never in the written form.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) return false;
                char decoded;
                std::size_t length = 2;
                switch (s_[pos_ + 1]) {
                    case '"': decoded = '"'; break;
                    case '\\': decoded = '\\'; break;
                    case 'b': decoded = '\b'; break;
                    case 'f': decoded = '\f'; break;
                    case 'n': decoded = '\n'; break;
                    case 'r': decoded = '\r'; break;
                    case 't': decoded = '\t'; break;
                    case 'u': {
                        if (s_.substr(pos_ + 2, 2) != "00" || pos_ + 6 > s_.size()) return false;
                        int high = lower_hex(s_[pos_ + 4]), low = lower_hex(s_[pos_ + 5]);
                        if (high < 0 || low < 0) return false;
                        int v = high * 16 + low;
                        if (v >= 0x20 || v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') return false;
                        decoded = static_cast<char>(v);
                        length = 6;
                        break;
                    }
                    default: return false;
                }
                if (out) *out += decoded;
                pos_ += length;
                continue;
            }
            if (c < 0x80) {
                // ASCII is copied a run at a time, up to where strict_json::plain_run_end stops.
                std::size_t end = strict_json::plain_run_end(s_, pos_ + 1);
                if (out) out->append(s_.substr(pos_, end - pos_));
                pos_ = end;
                continue;
            }
            const std::size_t start = pos_;
            // Bytes from 0x80 up must form valid UTF-8; a sequence that decode_utf8 accepts is
            // copied as it stands.
            if (!decode_utf8(s_, pos_)) return false;
            if (out) out->append(s_.substr(start, pos_ - start));
        }
    }

    // A number as the writer writes the value it parses to: an integer that
    // fits 64 bits (no "-0"), or a finite double in the writer's shortest form.
    bool number() {
        const std::size_t start = pos_;
        if (at('-')) ++pos_;
        if (pos_ >= s_.size() || !is_digit(s_[pos_])) return false;
        // A leading zero ends the integer part, so "012" stops after "0" and the surrounding scan
        // then fails on the '1'.
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        }
        bool integer = true;
        if (at('.')) {
            integer = false;
            ++pos_;
            if (pos_ >= s_.size() || !is_digit(s_[pos_])) return false;
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        }
        if (at('e') || at('E')) {
            integer = false;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (pos_ >= s_.size() || !is_digit(s_[pos_])) return false;
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (integer) {
            if (*first == '-') {
                std::int64_t v;
                // A negative integer must fit in int64 and not be zero, so "-0" is refused while
                // "-1" passes.
                return std::from_chars(first, last, v).ec == std::errc() && v != 0;
            }
            std::uint64_t v;
            // A non-negative integer may use the whole uint64 range; 18446744073709551616
            // overflows and fails.
            return std::from_chars(first, last, v).ec == std::errc();
        }
        double d;
        if (std::from_chars(first, last, d).ec != std::errc() || !std::isfinite(d)) return false;
        // A double passes only if the writer prints it back as the very same text: "1.50" parses
        // to 1.5, whose dump is not "1.50", so it is refused.
        return nlohmann::json(d).dump() == std::string_view(first, static_cast<std::size_t>(last - first));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
    std::vector<std::pair<std::string, std::string>> keys_;  // per depth: previous and current key
    const TopMember& top_;
};

}  // namespace

// Each call builds a fresh Scanner, so no key or position state carries over from one call to the
// next.
bool is_written_form(std::string_view text, std::size_t max_depth, const TopMember& on_top_member) {
    return Scanner(text, max_depth, on_top_member).whole();
}

}  // namespace tamsel::canonical_json

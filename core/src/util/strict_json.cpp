/*
 * Parses JSON text into nlohmann::json with a hand-written recursive descent reader that refuses
 * duplicate keys, leading zeros, raw control characters, lone surrogate escapes, bytes that
 * decode_utf8 refuses, nesting beyond max_depth and trailing text. Every failure becomes one
 * message ending in "at line L column C". parse reads any value; read_record reads a record whose
 * fields a RecordShape lists, from an object by key or, when the shape allows, from an array by
 * position, and checks each field's kind. Both drive the same Parser, so their depths and error
 * positions agree.
 */
#include "util/strict_json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "util/utf8.h"

namespace tamsel::strict_json {
namespace {

// The reader's description of a value, for "invalid type" errors.
std::string describe(const nlohmann::json& v) {
    // Scalars are shown in their JSON text: 7 gives "integer `7`" and the string x gives "string
    // \"x\"".
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

// Reads one text with a single cursor pos_; each method advances it past what it accepted, and the
// first one to fail records the message in error and answers false, which every caller passes
// straight up.
class Parser {
public:
    Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

    std::string error;  // set with its position by the first failure

    bool fail_at(std::size_t at, std::string what) {
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i)
            if (s_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        error = what + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
        return false;
    }
    bool fail_here(std::string what) { return fail_at(pos_, std::move(what)); }

    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }
    std::size_t pos() const { return pos_; }

    // After the value: nothing but white space.
    bool finish() {
        skip_ws();
        if (!at_end()) return fail_at(pos_ + 1, "trailing characters");
        return true;
    }

    bool value(nlohmann::json& out, std::size_t depth) {
        skip_ws();
        if (at_end()) return fail_here("EOF while parsing a value");
        char c = peek();
        switch (c) {
            // Each container level adds one to depth before its check, so with max_depth 2 "[[1]]"
            // parses and "[[[1]]]" fails at the third '['.
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string str;
                if (!string(str)) return false;
                out = std::move(str);
                return true;
            }
            case 't': return literal("true", out, true);
            case 'f': return literal("false", out, false);
            case 'n': return literal("null", out, nullptr);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(out);
                return fail_at(pos_ + 1, "expected value");
        }
    }

    // The members of an object one by one: `on_key` sees each key (its
    // position for errors) and reads the value itself.
    template <class OnMember>
    bool members(std::size_t depth, OnMember&& on_member) {
        // Public so that read_record can walk the top-level object itself; the caller must stand
        // on the '{', which is skipped here without being checked.
        if (depth > max_depth_) return fail_here("recursion limit exceeded");
        ++pos_;  // '{'
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != '"') return fail_at(pos_ + 1, "key must be a string");
            // The 1-based column of the key's opening quote, where a duplicate of this key is
            // reported.
            std::size_t key_at = pos_ + 1;
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != ':') return fail_at(pos_ + 1, "expected `:`");
            ++pos_;
            if (!on_member(std::move(key), key_at)) return false;
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            // After a ',' the loop demands another key, so a trailing comma as in {"a":1,} fails
            // as "key must be a string".
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return fail_at(pos_ + 1, "expected `,` or `}`");
        }
    }

    template <class OnElement>
    bool elements(std::size_t depth, OnElement&& on_element) {
        if (depth > max_depth_) return fail_here("recursion limit exceeded");
        ++pos_;  // '['
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!on_element()) return false;
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing a list");
            // After a ',' another element is read, so "[1,]" fails in value as "expected value".
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return fail_at(pos_ + 1, "expected `,` or `]`");
        }
    }

private:
    bool object(nlohmann::json& out, std::size_t depth) {
        out = nlohmann::json::object();
        return members(depth, [&](std::string key, std::size_t key_at) {
            // The duplicate test runs before the value is read, so the error points at the second
            // key.
            if (out.contains(key)) return fail_at(key_at, "duplicate field `" + key + "`");
            nlohmann::json v;
            if (!value(v, depth)) return false;
            out.emplace(std::move(key), std::move(v));
            return true;
        });
    }

    bool array(nlohmann::json& out, std::size_t depth) {
        out = nlohmann::json::array();
        return elements(depth, [&] {
            nlohmann::json v;
            if (!value(v, depth)) return false;
            out.push_back(std::move(v));
            return true;
        });
    }

    template <class T>
    bool literal(std::string_view word, nlohmann::json& out, T v) {
        // Only a prefix mismatch such as "tru" fails here; text running on after a whole word, as
        // in "truex", is refused by the enclosing container or by finish.
        if (s_.substr(pos_, word.size()) != word) return fail_at(pos_ + 1, "expected value");
        pos_ += word.size();
        out = v;
        return true;
    }

    // Follows the JSON number grammar: an optional '-', no '+', no zero followed by more digits
    // ("01" fails), and at least one digit after '.' and after an exponent's optional sign.
    bool number(nlohmann::json& out) {
        std::size_t start = pos_;
        auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        bool negative = !at_end() && peek() == '-';
        if (negative) ++pos_;
        if (!digit()) return fail_at(pos_ + 1, "invalid number");
        if (peek() == '0') {
            ++pos_;
            if (digit()) return fail_at(pos_ + 1, "invalid number");
        } else {
            while (digit()) ++pos_;
        }
        bool integer = true;
        if (!at_end() && peek() == '.') {
            integer = false;
            ++pos_;
            if (!digit()) return fail_at(pos_ + 1, "invalid number");
            while (digit()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digit()) return fail_at(pos_ + 1, "invalid number");
            while (digit()) ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // A plain integer is stored as std::int64_t when negative and std::uint64_t otherwise,
        // which kind_error relies on to tell the two apart; one too large for its type, such as
        // 18446744073709551616, falls through to the double parse.
        if (integer) {
            if (negative) {
                std::int64_t v;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
        }
        double d;  // from_chars does not depend on the process locale
        auto r = std::from_chars(first, last, d);
        // A double beyond range, e.g. 1e400, answers "number out of range" at the number's first
        // character.
        if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return fail_at(start + 1, "invalid number");
        if (r.ec == std::errc::result_out_of_range) return fail_at(start + 1, "number out of range");
        out = d;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        // Needs four characters left; each hex digit shifts in from the right, so "00e9" gives
        // 0xE9.
        if (s_.size() - pos_ < 4) return fail_here("EOF while parsing a string");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            std::uint32_t v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return fail_here("invalid escape");
            out = out << 4 | v;
        }
        return true;
    }

    bool string(std::string& out) {
        ++pos_;  // '"'
        for (;;) {
            if (at_end()) return fail_here("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail_at(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++pos_;
                if (at_end()) return fail_here("EOF while parsing a string");
                char e = s_[pos_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone trailing surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (s_.substr(pos_, 2) != "\\u") return fail_here("lone leading surrogate in hex escape");
                            pos_ += 2;
                            std::uint32_t low = 0;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return fail_here("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            // A byte of 0x80 or more must begin a sequence that decode_utf8 accepts from pos_; the
            // bytes it stepped over are copied unchanged, and a refusal is reported at the
            // sequence's first byte.
            std::size_t at = pos_;
            if (!decode_utf8(s_, pos_)) return fail_at(at + 1, "invalid unicode code point");
            out.append(s_.substr(at, pos_ - at));
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
};

// Whether `v` has the field's kind, else the reader's complaint.
std::optional<std::string> kind_error(const nlohmann::json& v, FieldKind kind) {
    switch (kind) {
        case FieldKind::any: return std::nullopt;
        case FieldKind::string:
            if (v.is_string()) return std::nullopt;
            return "invalid type: " + describe(v) + ", expected a string";
        case FieldKind::boolean:
            if (v.is_boolean()) return std::nullopt;
            return "invalid type: " + describe(v) + ", expected a boolean";
        case FieldKind::u32:
        case FieldKind::u64: {
            const char* name = kind == FieldKind::u32 ? "u32" : "u64";
            if (v.is_number_unsigned()) {
                // Only unsigned values, which number() makes of non-negative integers, can pass:
                // for u32, 4294967296 and -1 fail as invalid values and 1.0 as an invalid type.
                if (kind == FieldKind::u64 || v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                    return std::nullopt;
                return "invalid value: integer `" + v.dump() + "`, expected " + name;
            }
            if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected " + name;
            return "invalid type: " + describe(v) + ", expected " + name;
        }
    }
    return std::nullopt;
}

}  // namespace

// The top-level value starts at depth 0, so its own container counts as level 1.
Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
    Parser p(text, max_depth);
    nlohmann::json v;
    if (!p.value(v, 0) || !p.finish()) return fail(p.error);
    return v;
}

// Answers the field values in shape order, whatever order the keys came in; values are read at
// depth 1, as parse would count them inside the top-level container.
Result<std::vector<nlohmann::json>> read_record(std::string_view text, const RecordShape& shape,
                                                std::size_t max_depth) {
    Parser p(text, max_depth);
    const std::size_t n = shape.fields.size();
    std::vector<nlohmann::json> values(n);
    std::vector<bool> seen(n, false);

    p.skip_ws();
    if (!p.at_end() && p.peek() == '{') {
        std::unordered_set<std::string> other_keys;  // unlisted keys, for the duplicate test
        bool ok = p.members(1, [&](std::string key, std::size_t key_at) {
            for (std::size_t i = 0; i < n; ++i) {
                if (shape.fields[i].key != key) continue;
                if (seen[i]) return p.fail_at(key_at, "duplicate field `" + key + "`");
                seen[i] = true;
                // The 1-based column of the value's first character, where a wrong kind is
                // reported rather than at its key.
                std::size_t value_at = (p.skip_ws(), p.pos() + 1);
                if (!p.value(values[i], 1)) return false;
                if (auto e = kind_error(values[i], shape.fields[i].kind)) return p.fail_at(value_at, *e);
                return true;
            }
            // Unlisted keys are still parsed in full and refused when repeated, but their values
            // are dropped.
            if (!other_keys.insert(key).second) return p.fail_at(key_at, "duplicate field `" + key + "`");
            nlohmann::json ignored;
            return p.value(ignored, 1);
        });
        if (!ok) return fail(p.error);
        // Fields are checked in shape order, so the first listed missing one is named, at the
        // column of the closing '}'.
        for (std::size_t i = 0; i < n; ++i)
            if (!seen[i]) {
                p.fail_at(p.pos(), "missing field `" + std::string(shape.fields[i].key) + "`");
                return fail(p.error);
            }
    } else if (!p.at_end() && p.peek() == '[' && shape.accepts_array) {
        std::size_t count = 0;
        bool ok = p.elements(1, [&] {
            // A surplus element is refused as it begins, before it is parsed: with three fields a
            // fourth gives "invalid length 4, expected <label> with 3 elements".
            if (count >= n) {
                p.fail_at(p.pos(), "invalid length " + std::to_string(count + 1) + ", expected " +
                                       std::string(shape.label) + " with " + std::to_string(n) + " elements");
                return false;
            }
            std::size_t value_at = (p.skip_ws(), p.pos() + 1);
            if (!p.value(values[count], 1)) return false;
            if (auto e = kind_error(values[count], shape.fields[count].kind)) return p.fail_at(value_at, *e);
            ++count;
            return true;
        });
        if (!ok) return fail(p.error);
        // A short array, "[]" included, reports its actual count.
        if (count < n) {
            p.fail_at(p.pos(), "invalid length " + std::to_string(count) + ", expected " + std::string(shape.label) +
                                   " with " + std::to_string(n) + " elements");
            return fail(p.error);
        }
    } else {
        // Any other value, or an array when accepts_array is false, is parsed in full so that a
        // syntax error wins; a well-formed one is refused at its first character, e.g. "invalid
        // type: integer `42`, expected <label>".
        std::size_t at = p.pos() + 1;
        nlohmann::json v;
        if (!p.value(v, 0)) return fail(p.error);
        p.fail_at(at, "invalid type: " + describe(v) + ", expected " + std::string(shape.label));
        return fail(p.error);
    }
    if (!p.finish()) return fail(p.error);
    return values;
}

}  // namespace tamsel::strict_json

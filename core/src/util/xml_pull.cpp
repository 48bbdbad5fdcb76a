/*
 * A pull parser over XML text, with helpers that split and decode what it returns. Each call to
 * next() yields one event and moves pos_ past it: a run of text, a reference, or one piece of
 * markup (declaration, processing instruction, comment, CDATA, document type, start, empty or end
 * tag). When the input is used up it yields a default Event. Start-tag names go onto the open_
 * stack, and each end tag must match the top of it. Attributes come back as raw text;
 * parse_attributes splits them into name and value, and decode expands references and normalises
 * line endings.
 */
#include "util/xml_pull.h"

#include <cstdint>

#include "util/utf8.h"

namespace tamsel::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Callers pass `at` within `s`; the size subtraction is unsigned.
bool starts_with(std::string_view s, std::size_t at, std::string_view prefix) {
    return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

// Only the input side is upper-cased, so `prefix` must be upper-case. "<!doctype" then matches
// "<!DOCTYPE".
bool starts_with_ignoring_case(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[at + i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

// The XML 1.0 Char range. It leaves out surrogates, U+FFFE, U+FFFF and the control characters
// other than tab, LF and CR.
bool allowed_xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

// The position is appended to the message, as in "unclosed comment at position 12".
Error PullParser::error_at(std::size_t at, std::string what) const {
    return fail(what + " at position " + std::to_string(at));
}

// Text runs up to the next "<" or "&" and is returned undecoded.
Result<Event> PullParser::next() {
    if (pos_ >= s_.size()) return Event{};
    char c = s_[pos_];
    if (c == '<') return markup();
    if (c == '&') return reference();
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '<' && s_[pos_] != '&') ++pos_;
    Event e;
    e.kind = EventKind::text;
    e.text = s_.substr(start, pos_ - start);
    return e;
}

// The name stops at ";", "<", "&" or whitespace. So "&amp x;" fails, and "&;" fails because the
// name is empty. The event's name excludes "&" and ";" and is not resolved here.
Result<Event> PullParser::reference() {
    std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    while (i < s_.size() && s_[i] != ';' && s_[i] != '<' && s_[i] != '&' && !is_space(s_[i])) ++i;
    if (i >= s_.size() || s_[i] != ';' || i == start + 1)
        return error_at(start, "bare `&`: not the start of a reference");
    Event e;
    e.kind = EventKind::reference;
    e.name = s_.substr(start + 1, i - start - 1);
    pos_ = i + 1;
    return e;
}

Result<Event> PullParser::markup() {
    const std::size_t start = pos_;
    Event e;
    // An error from this lambda reports where the markup starts, not where the search gave up.
    auto until = [&](std::size_t from, std::string_view closing, std::string_view what) -> Result<std::size_t> {
        std::size_t end = s_.find(closing, from);
        if (end == std::string_view::npos) return error_at(start, "unclosed " + std::string(what));
        return end;
    };

    // The character after "<" tells the kind of markup; most are tags.
    const char second = start + 1 < s_.size() ? s_[start + 1] : '\0';
    if (second == '?') {
        auto end = until(start + 2, "?>", "processing instruction");
        if (!end) return std::move(end).take_error();
        std::string_view body = s_.substr(start + 2, *end - start - 2);
        // Only "xml" followed by whitespace or the end counts as the declaration. "<?xml
        // version='1.0'?>" gives the text " version='1.0'", while "<?xml-stylesheet ...?>" stays
        // an instruction.
        bool decl = body.size() >= 3 && body.substr(0, 3) == "xml" && (body.size() == 3 || is_space(body[3]));
        e.kind = decl ? EventKind::declaration : EventKind::instruction;
        e.text = decl ? body.substr(3) : body;
        pos_ = *end + 2;
        return e;
    }
    if (second == '!' && starts_with(s_, start, "<!--")) {
        auto end = until(start + 4, "-->", "comment");
        if (!end) return std::move(end).take_error();
        std::string_view body = s_.substr(start + 4, *end - start - 4);
        // "<!--a--->" has the body "a-", which ends in "-", so it is refused like an inner "--".
        if (body.find("--") != std::string_view::npos || (!body.empty() && body.back() == '-'))
            return error_at(start, "`--` inside a comment");
        e.kind = EventKind::comment;
        e.text = body;
        pos_ = *end + 3;
        return e;
    }
    if (second == '!' && starts_with(s_, start, "<![CDATA[")) {
        auto end = until(start + 9, "]]>", "CDATA section");
        if (!end) return std::move(end).take_error();
        e.kind = EventKind::cdata;
        e.text = s_.substr(start + 9, *end - start - 9);
        pos_ = *end + 3;
        return e;
    }
    // Nested markup raises the balance. In "<!DOCTYPE a [<!ENTITY x 'y'>]>", the "<" of ENTITY
    // takes it to 2, its ">" back to 1, and the final ">" to 0.
    if (second == '!' && starts_with_ignoring_case(s_, start, "<!DOCTYPE")) {
        // The declaration ends at the ">" that balances its "<", outside quotes.
        std::size_t i = start + 9;
        int balance = 1;
        char quote = 0;
        for (; i < s_.size(); ++i) {
            char c = s_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                ++balance;
            } else if (c == '>' && --balance == 0) {
                break;
            }
        }
        if (i >= s_.size()) return error_at(start, "unclosed document type declaration");
        e.kind = EventKind::doctype;
        e.text = s_.substr(start + 9, i - start - 9);
        pos_ = i + 1;
        return e;
    }
    if (second == '!') return error_at(start, "unknown markup `<!`");

    // Trailing whitespace is trimmed, so "</a >" closes "a". The name must equal the innermost
    // open start tag.
    if (second == '/') {
        auto end = until(start + 2, ">", "end tag");
        if (!end) return std::move(end).take_error();
        std::string_view name = s_.substr(start + 2, *end - start - 2);
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        if (open_.empty()) return error_at(start, "end tag `" + std::string(name) + "` without a start tag");
        if (open_.back() != name)
            return error_at(start, "end tag `" + std::string(name) + "` does not match the start tag `" +
                                       std::string(open_.back()) + "`");
        open_.pop_back();
        e.kind = EventKind::end;
        e.name = name;
        pos_ = *end + 1;
        return e;
    }

    // A start or empty-element tag: ends at the first ">" outside quotes.
    std::size_t i = start + 1;
    char quote = 0;
    for (; i < s_.size(); ++i) {
        char c = s_[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (i >= s_.size()) return error_at(start, "unclosed tag");
    std::string_view body = s_.substr(start + 1, i - start - 1);
    // "<br/>" gives an empty tag named "br". The attribute text keeps the whitespace after the
    // name, as in " x='1'".
    bool empty = !body.empty() && body.back() == '/';
    if (empty) body.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
    // "< a>" starts with whitespace, so the name is empty and the tag is refused.
    if (name_end == 0) return error_at(start, "tag without a name");
    e.kind = empty ? EventKind::empty : EventKind::start;
    e.name = body.substr(0, name_end);
    e.attributes = body.substr(name_end);
    // Empty-element tags need no end tag and so are not pushed.
    if (!empty) open_.push_back(e.name);
    pos_ = i + 1;
    return e;
}

bool is_character_reference(std::string_view ref) { return !ref.empty() && ref.front() == '#'; }

// "#65" and "#x41" both give "A". Only a lower-case "x" selects hex, so "#X41" fails on the digit
// "X".
Result<std::string> resolve_character_reference(std::string_view ref) {
    if (!is_character_reference(ref)) return fail("`" + std::string(ref) + "` is not a character reference");
    std::string_view digits = ref.substr(1);
    int base = 10;
    if (!digits.empty() && digits.front() == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fail("character reference `&" + std::string(ref) + ";` without digits");
    std::uint32_t cp = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return fail("invalid digit in character reference `&" + std::string(ref) + ";`");
        // The check after each step keeps cp at or below 0x10FFFF before the next multiply.
        // 0x10FFFF * 16 + 15 still fits in 32 bits.
        cp = cp * base + v;
        if (cp > 0x10FFFF) return fail("character reference `&" + std::string(ref) + ";` out of range");
    }
    if (!allowed_xml_char(cp))
        return fail("character reference `&" + std::string(ref) + ";` names a character that XML does not allow");
    std::string out;
    append_utf8(out, cp);
    return out;
}

// An empty view means the name is not one of the five predefined entities; decode relies on that.
std::string_view predefined_entity(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "apos") return "'";
    if (name == "quot") return "\"";
    return {};
}

// CR LF and a lone CR each become LF, so "a\r\nb\rc" appends "a\nb\nc". `out` is appended to, not
// cleared.
void append_normalized(std::string& out, std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t cr = raw.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, cr - i));
        out += '\n';
        i = cr + 1;
        if (i < raw.size() && raw[i] == '\n') ++i;
    }
}

Result<std::vector<Attribute>> parse_attributes(std::string_view raw) {
    std::vector<Attribute> out;
    if (Status parsed = parse_attributes(raw, out); !parsed) return std::move(parsed).take_error();
    return out;
}

// `out` is cleared first, so a failure leaves only the attributes parsed before it. Whitespace may
// surround "=", as in "a = 'x'". Values are returned raw, without decoding.
Status parse_attributes(std::string_view raw, std::vector<Attribute>& out) {
    out.clear();
    std::size_t i = 0;
    auto skip = [&] {
        while (i < raw.size() && is_space(raw[i])) ++i;
    };
    for (;;) {
        skip();
        if (i >= raw.size()) return ok_status();
        std::size_t name_start = i;
        while (i < raw.size() && raw[i] != '=' && !is_space(raw[i])) ++i;
        std::string_view name = raw.substr(name_start, i - name_start);
        skip();
        // A name with no "=" after it, such as "checked", is refused.
        if (name.empty() || i >= raw.size() || raw[i] != '=')
            return fail("attribute `" + std::string(name) + "` without a value");
        ++i;
        skip();
        if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\''))
            return fail("attribute `" + std::string(name) + "` without quotes");
        char quote = raw[i++];
        std::size_t end = raw.find(quote, i);
        if (end == std::string_view::npos) return fail("attribute `" + std::string(name) + "` not closed");
        // The duplicate check compares with every earlier attribute.
        for (const Attribute& a : out)
            if (a.name == name) return fail("attribute `" + std::string(name) + "` given twice");
        out.push_back({name, raw.substr(i, end - i)});
        i = end + 1;
    }
}

// Only character references and the predefined entities are expanded; any other entity name is an
// error. Line endings are normalised in literal text only, so "&#13;" still yields a CR.
Result<std::string> decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            append_normalized(out, raw.substr(i));
            break;
        }
        append_normalized(out, raw.substr(i, amp - i));
        std::size_t semi = raw.find(';', amp);
        // Unlike reference(), this takes the first ";" anywhere after "&". "&a b;" yields the name
        // "a b", which then fails as an unknown entity.
        if (semi == std::string_view::npos || semi == amp + 1) return fail("bare `&`: not the start of a reference");
        std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
        if (is_character_reference(ref)) {
            auto ch = resolve_character_reference(ref);
            if (!ch) return std::move(ch).take_error();
            out += *ch;
        } else if (auto ch = predefined_entity(ref); !ch.empty()) {
            out += ch;
        } else {
            return fail("unknown entity `" + std::string(ref) + "`");
        }
        i = semi + 1;
    }
    return out;
}

}  // namespace tamsel::xml

#pragma once
// A small XML pull parser over UTF-8 text in memory, for the Office
// containers (DOCX, XLSX, ODS). It tokenizes and checks well-formedness as far
// as a reader of those parts needs, and nothing more:
//
// - One event at a time: start tag, end tag, empty-element tag (reported as
//   such, not as a start and an end), text, CDATA section, comment, XML
//   declaration, processing instruction, document type declaration, general
//   reference, end of input.
// - Every entity or character reference in content ("&amp;", "&#x41;",
//   "&nbsp;") is an event of its own between the text events around it; the
//   parser resolves nothing by itself and never reads or expands a DTD, so an
//   unknown entity is just an event that the caller may skip.
// - Errors: a comment holding "--", an end tag whose name does not match the
//   open start tag (white space at the end of its name is ignored), an end
//   tag with no open start tag, an ampersand that does not begin a reference,
//   and unclosed or malformed markup.
// - Text is not trimmed; names are raw qualified names ("w:p"), without
//   namespace resolution; the end of input is reported as such even while
//   elements are still open.
//
// Views in events point into the input, which must outlive the parser.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsel::xml {

enum class EventKind {
    start,        // name, attributes
    end,          // name
    empty,        // name, attributes
    text,         // text: raw, undecoded
    cdata,        // text: the section's content
    comment,      // text: the comment's content
    declaration,  // text: what follows "<?xml"
    instruction,  // text: what follows "<?"
    doctype,      // text: what follows "<!DOCTYPE"
    reference,    // name: the text between "&" and ";" ("amp", "#x41")
    eof,
};

struct Event {
    EventKind kind = EventKind::eof;
    std::string_view name;
    std::string_view text;
    std::string_view attributes;  // the raw text after the name, for start and empty
};

class PullParser {
public:
    explicit PullParser(std::string_view xml) : s_(xml) {}

    // The next event; after the end of input, eof again. A syntax error is
    // the parser's text, with the byte position where it was found.
    Result<Event> next();

    std::size_t position() const { return pos_; }
    std::size_t depth() const { return open_.size(); }

private:
    Result<Event> markup();
    Result<Event> reference();
    Error error_at(std::size_t at, std::string what) const;

    std::string_view s_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
};

// True for a character reference's text: "#" and decimal digits, or "#x" and
// hexadecimal digits.
bool is_character_reference(std::string_view ref);

// The character that a character reference names, as UTF-8. Refused: a
// malformed number and any code point that XML does not allow as a character.
Result<std::string> resolve_character_reference(std::string_view ref);

// The character of one of the five predefined entities (lt, gt, amp, apos,
// quot; case-sensitive), or nothing.
std::string_view predefined_entity(std::string_view name);

// Appends raw text with XML 1.0 end-of-line normalisation: CR LF and a lone
// CR become LF.
void append_normalized(std::string& out, std::string_view raw);

struct Attribute {
    std::string_view name;
    std::string_view raw_value;  // between the quotes, undecoded
};

// The attributes of a start or empty tag, from Event::attributes.
Result<std::vector<Attribute>> parse_attributes(std::string_view raw);
// The same into `out` (cleared first), which keeps its room from one tag to
// the next.
Status parse_attributes(std::string_view raw, std::vector<Attribute>& out);

// Decodes an attribute value or a text: the five predefined entities and
// character references resolved, line ends normalised. Any other reference,
// or a bare ampersand, is refused.
Result<std::string> decode(std::string_view raw);

}  // namespace tamsel::xml

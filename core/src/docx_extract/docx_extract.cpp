/*
 * Extracts the plain text of a DOCX file. read_main_part opens the ZIP archive and reads
 * word/document.xml within kMaxDocumentXmlBytes, requiring valid UTF-8. BodyText then walks the
 * part's pull-parser events, keeping text only from w:t elements inside w:body and adding tabs and
 * newlines for breaks, paragraphs, cells and rows. finish trims the text and checks it. An error
 * from any stage is passed unchanged to the caller of extract_docx_text.
 */
#include "docx_extract/docx_extract.h"

#include <algorithm>
#include <cstdint>

#include "util/unicode_space.h"
#include "util/utf8.h"
#include "util/xml_pull.h"
#include "util/zip_reader.h"

namespace tamsel::docx_extract {
namespace {

constexpr std::string_view kMainPart = "word/document.xml";

Result<std::string> read_main_part(std::string_view docx_bytes) {
    auto archive = ZipArchive::open(docx_bytes);
    if (!archive) return fail("Archivio DOCX non valido: " + archive.error());
    auto index = archive->find(kMainPart);
    if (!index) return fail("DOCX privo di word/document.xml");
    auto info = archive->info(*index);
    if (!info) return fail("DOCX privo di word/document.xml");
    // Refused before the entry is opened, so nothing is decompressed.
    if (info->size > kMaxDocumentXmlBytes) return fail("Documento XML troppo grande");
    auto entry = archive->open_entry(*index);
    if (!entry) return fail("DOCX privo di word/document.xml");

    std::string xml;
    // The declared size is only a hint: never reserve more than a few MiB on its word.
    xml.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info->size, 4u << 20)));
    if (auto read = entry->read_at_most(kMaxDocumentXmlBytes + 1, xml); !read)
        return fail("Lettura XML fallita: " + read.error());
    // A header that understated the size: the read stopped one byte over.
    if (xml.size() > kMaxDocumentXmlBytes) return fail("Documento XML troppo grande");
    if (!is_valid_utf8(xml)) return fail("Lettura XML fallita: stream did not contain valid UTF-8");
    return xml;
}

// The walk over the part's events.
class BodyText {
public:
    // Events are handled in document order. An error from the parser or from a reference ends the
    // walk at once. A DOCTYPE is refused outright, so reference() only ever sees character
    // references and predefined entities.
    Status walk(std::string_view xml) {
        // Markup takes most of a part: its text is rarely more than a quarter.
        text_.reserve(xml.size() / 4);
        xml::PullParser parser(xml);
        for (;;) {
            auto event = parser.next();
            if (!event) return fail("Errore XML: " + event.error());
            switch (event->kind) {
                case xml::EventKind::start: start(event->name); break;
                case xml::EventKind::empty: empty(event->name); break;
                case xml::EventKind::end: end(event->name); break;
                case xml::EventKind::text:
                    // Text outside a w:t element is dropped, including whitespace between elements
                    // and any text outside the body.
                    if (in_text_) xml::append_normalized(text_, event->text);
                    break;
                case xml::EventKind::reference:
                    if (in_text_) {
                        if (auto s = reference(event->name); !s) return s;
                    }
                    break;
                case xml::EventKind::doctype: return fail("DTD non consentito nei DOCX");
                case xml::EventKind::eof: return ok_status();
                default: break;  // CDATA, comments, declarations, instructions
            }
        }
    }

    Result<std::string> finish() && {
        // The body must have been opened and closed. A part that ends inside w:body fails even
        // when text was gathered. Trailing newlines from the last paragraph are removed, so a
        // single paragraph "Ciao" yields "Ciao".
        if (!body_seen_ || in_body_) return fail("Corpo del documento mancante o incompleto");
        while (!text_.empty() && text_.back() == '\n') text_.pop_back();
        if (is_blank(text_)) return fail("Nessun testo estraibile dal DOCX");
        return std::move(text_);
    }

private:
    // in_body_ gates everything except the body start itself, so runs in headers placed before
    // w:body add nothing.
    void start(std::string_view name) {
        if (name == "w:body") {
            in_body_ = body_seen_ = true;
            return;
        }
        if (!in_body_) return;
        if (name == "w:t") in_text_ = true;
        else if (name == "w:tc") in_cell_ = true;
        else breaks(name);
    }

    void empty(std::string_view name) {
        if (in_body_) breaks(name);
    }

    void breaks(std::string_view name) {
        if (name == "w:tab") text_ += '\t';
        else if (name == "w:br" || name == "w:cr") text_ += '\n';
    }

    // The ends of w:t and w:body are handled even outside the body, so these flags are always
    // reset; other ends matter only inside it.
    void end(std::string_view name) {
        if (name == "w:t") {
            in_text_ = false;
        } else if (name == "w:body") {
            in_body_ = false;
        } else if (!in_body_) {
            return;
        } else if (name == "w:p") {
            // Paragraphs inside a cell are joined by a space so the cell stays on one line. At the
            // end of the cell that trailing space becomes a tab, and the end of the row turns its
            // last tab into a newline. For example, cells "A" and "B" give "A " → "A\t" → "A\tB "
            // → "A\tB\t" → "A\tB\n".
            text_ += in_cell_ ? ' ' : '\n';
        } else if (name == "w:tc") {
            if (!text_.empty() && text_.back() == ' ') text_.pop_back();
            text_ += '\t';
            in_cell_ = false;
        } else if (name == "w:tr") {
            if (!text_.empty() && text_.back() == '\t') text_.pop_back();
            text_ += '\n';
        }
    }

    // Character references are resolved to their text, and predefined entities are mapped to
    // theirs. Any other entity name fails the whole extraction rather than being skipped.
    Status reference(std::string_view ref) {
        if (xml::is_character_reference(ref)) {
            auto ch = xml::resolve_character_reference(ref);
            if (!ch) return fail("Riferimento XML: " + ch.error());
            text_ += *ch;
            return ok_status();
        }
        std::string_view ch = xml::predefined_entity(ref);
        if (ch.empty()) return fail("Entita' XML non supportata: " + std::string(ref));
        text_ += ch;
        return ok_status();
    }

    std::string text_;
    bool body_seen_ = false;
    bool in_body_ = false;
    bool in_text_ = false;
    bool in_cell_ = false;
};

}  // namespace

Result<std::string> extract_docx_text(std::string_view docx_bytes) {
    auto xml = read_main_part(docx_bytes);
    // take_error moves the stage's error out unchanged, so the caller sees the message of the step
    // that failed.
    if (!xml) return std::move(xml).take_error();
    BodyText body;
    if (auto walked = body.walk(*xml); !walked) return std::move(walked).take_error();
    return std::move(body).finish();
}

}  // namespace tamsel::docx_extract

/*
 * Checks extract_docx_text, which turns a DOCX package into plain text or an error message,
 * through table-driven cases. Each case builds body or whole-part XML from the cell/row/table
 * wrappers and the fixture helpers, packs it into an archive and compares outcome(). outcome()
 * folds success and failure into one string, so each case is a single pair. BodyWalk pins how
 * markup maps to text. WhatLiesOutsideTheBody and Failures pin the message for each XML, package
 * and size check. TheSizeLimitOfTheMainPart probes kMaxDocumentXmlBytes from both sides, and the
 * last test compares real documents with stored expected text.
 */
#include "docx_extract/docx_extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <string>

#include "support/file_text.h"
#include "support/docx_fixture.h"

namespace tamsel {
namespace {

using docx_extract::extract_docx_text;
using docx_extract::kMaxDocumentXmlBytes;
using namespace tamsel::testing;

// Nesting these builds the table cases: table(row(cell(x))) gives
// <w:tbl><w:tr><w:tc>x</w:tc></w:tr></w:tbl>.
std::string cell(const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; }
std::string row(const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; }
std::string table(const std::string& rows) { return "<w:tbl>" + rows + "</w:tbl>"; }

// Either the text or the message.
std::string outcome(const std::string& docx) {
    // The "ERR " prefix keeps failures apart from extracted text in the expected column, and lets
    // the Failures test match messages by prefix.
    auto r = extract_docx_text(docx);
    return r ? *r : "ERR " + r.error();
}

// By these expectations, paragraphs join with a newline, cells of a row with a tab, and paragraphs
// inside one cell with a space. A self-closed empty paragraph adds nothing, while an empty
// start/end pair adds an empty line. Leading blanks and trailing tabs survive, but trailing empty
// paragraphs are dropped. Entities and numeric references decode, CR and CRLF become LF, and
// CDATA, comments, processing instructions and instrText contribute nothing.
TEST(DocxExtract, BodyWalk) {
    const std::pair<std::string, std::string> cases[] = {
        {para("A") + para("B"), "A\nB"},
        {table(row(cell(para("A")) + cell(para("")) + cell(para("C")))) + para("D"), "A\t\tC\nD"},
        {table(row(cell(para("A") + para("B")) + cell(para("x")))), "A B\tx"},
        {table(row(cell("<w:p><w:r><w:t xml:space=\"preserve\">A </w:t></w:r></w:p>"))), "A "},
        {table(row(cell(para("A") + table(row(cell(para("n")))) + para("after")))) + para("end"),
         "A n\nafter\n\nend"},  // the inner cell's end clears in_cell
        {"<w:p/>" + para("X"), "X"},
        {"<w:p></w:p>" + para("X"), "\nX"},
        {table(row(cell("<w:p></w:p>") + cell(para("Y")))), "\tY"},
        {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"1\"/><w:tab w:val=\"left\" w:pos=\"2\"/></w:tabs></w:pPr>"
         "<w:r><w:t>X</w:t></w:r></w:p>",
         "\t\tX"},
        {"<w:p><w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t><w:cr/><w:tab/><w:t>c</w:t></w:r></w:p>",
         "a\nb\n\tc"},
        {"<w:p><w:r><w:tab></w:tab><w:t>t</w:t><w:br></w:br></w:r></w:p>", "\tt"},
        {para("&amp;&#x41;&#66;&lt;&gt;&quot;&apos;"), "&AB<>\"'"},
        {"<w:p><w:r><w:instrText>&nbsp;</w:instrText><w:t>ok</w:t></w:r></w:p>", "ok"},
        {para("a\r\nb\rc"), "a\nb\nc"},
        {para("x<![CDATA[hidden]]>y"), "xy"},
        {para("  lead"), "  lead"},
        {para("trail \t") + "<w:p></w:p><w:p></w:p>", "trail \t"},
        {"<w:p><w:r><w:t>a</w:t><!-- note --><?pi x?><w:t>b</w:t></w:r></w:p>", "ab"},
        {para("caff\xC3\xA8 \xF0\x9F\x98\x80"), "caff\xC3\xA8 \xF0\x9F\x98\x80"},
        {"<w:p><w:r><w:t/><w:t>x</w:t></w:r></w:p>", "x"},
        {"<w:tbl><w:tr/><w:tr><w:tc/></w:tr></w:tbl>" + para("z"), "\nz"},
    };
    // The cases carry no labels, so the inner markup is printed to name a failing one.
    for (const auto& [inner, expected] : cases) EXPECT_EQ(outcome(docx_with_body(inner)), expected) << inner;
}

// docx_from_xml takes the whole main part, so these cases can put markup before and after w:body.
// Only the literal w: prefix is recognised: the x: case binds the same namespace yet gets the
// missing-body message, as do an unclosed body and a self-closed document.
TEST(DocxExtract, WhatLiesOutsideTheBody) {
    const std::string ns = kWordNamespace;
    const std::pair<std::string, std::string> cases[] = {
        // Text before the body start tag is not kept.
        {"<w:document xmlns:w=\"" + ns + "\"><w:t>before</w:t><w:body>" + para("in") + "</w:body></w:document>",
         "in"},
        // Breaks and tabs after the body are not kept either.
        {"<w:document><w:body>" + para("in") + "</w:body><w:br/><w:tab/></w:document>", "in"},
        // Unknown entities outside w:t are skipped.
        {"<w:document><w:body><w:p>&nbsp;" + std::string("<w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>"),
         "x"},
        // Another prefix yields no body.
        {"<x:document xmlns:x=\"" + ns + "\"><x:body><x:p><x:r><x:t>A</x:t></x:r></x:p></x:body></x:document>",
         "ERR Corpo del documento mancante o incompleto"},
        {"<w:document><w:body>" + para("open"), "ERR Corpo del documento mancante o incompleto"},
        {"<w:document/>", "ERR Corpo del documento mancante o incompleto"},
    };
    for (const auto& [xml, expected] : cases) EXPECT_EQ(outcome(docx_from_xml(xml)), expected) << xml;
}

// Inside a paragraph an unknown entity fails, while outside w:t it was skipped above. Content made
// only of tabs, breaks and blanks, or only of the last case's two multi-byte sequences, counts as
// no text.
TEST(DocxExtract, Failures) {
    // rfind from position 0 can only match at the start, so this is a prefix test.
    auto starts = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
    const std::pair<std::string, std::string> body_cases[] = {
        {para("&nbsp;"), "ERR Entita' XML non supportata: nbsp"},
        {para("&AMP;"), "ERR Entita' XML non supportata: AMP"},
        {para("&#0;"), "ERR Riferimento XML: "},
        {para("&#xD800;"), "ERR Riferimento XML: "},
        {para("a & b"), "ERR Errore XML: "},
        {"<w:p><w:r><w:t>x</w:r></w:p>", "ERR Errore XML: "},
        {"</w:x>", "ERR Errore XML: "},
        {"<w:p><!-- a -- b --></w:p>", "ERR Errore XML: "},
        {"<w:p><w:r><w:tab/><w:br/></w:r></w:p><w:p><w:r><w:t>  </w:t></w:r></w:p>",
         "ERR Nessun testo estraibile dal DOCX"},
        {"", "ERR Nessun testo estraibile dal DOCX"},
        {para("\xC2\xA0\xE3\x80\x80"), "ERR Nessun testo estraibile dal DOCX"},
    };
    for (const auto& [inner, expected] : body_cases) {
        std::string got = outcome(docx_with_body(inner));
        EXPECT_TRUE(starts(got, expected)) << inner << " -> " << got;
    }

    // After an FF FE mark, each byte of an ASCII document is followed by a zero byte, giving a
    // UTF-16 little-endian copy; the reader refuses it as invalid UTF-8 instead of converting it.
    const std::string doc = document_xml(para("A"));
    std::string utf16 = "\xFF\xFE";
    for (char c : doc) utf16 += std::string{c, '\0'};
    // A part name differing only in case, an encrypted entry and an entry whose method id is 14
    // all leave word/document.xml unusable, reported as absent; a wrong CRC is caught only while
    // reading.
    const std::pair<std::string, std::string> package_cases[] = {
        {"not a zip", "ERR Archivio DOCX non valido: "},
        {"", "ERR Archivio DOCX non valido: "},
        {zip_archive({{"Word/Document.xml", doc}}), "ERR DOCX privo di word/document.xml"},
        {zip_archive({ZipEntryInput("word/document.xml", doc).encrypted()}), "ERR DOCX privo di word/document.xml"},
        {zip_archive({ZipEntryInput("word/document.xml", doc).method_id(14)}), "ERR DOCX privo di word/document.xml"},
        {zip_archive({ZipEntryInput("word/document.xml", doc).crc_value(1)}), "ERR Lettura XML fallita: "},
        {zip_archive({{"word/document.xml", utf16}}),
         "ERR Lettura XML fallita: stream did not contain valid UTF-8"},
        {zip_archive({{"word/document.xml", "<!DOCTYPE w:document [<!ENTITY x \"y\">]>" + doc}}),
         "ERR DTD non consentito nei DOCX"},
        {zip_archive({ZipEntryInput("word/document.xml", doc).declared_size(kMaxDocumentXmlBytes + 1)}),
         "ERR Documento XML troppo grande"},
    };
    for (const auto& [bytes, expected] : package_cases) {
        std::string got = outcome(bytes);
        EXPECT_TRUE(starts(got, expected)) << expected << " -> " << got;
    }
}

// One stored entry, its (large) content moved rather than copied.
std::string stored_main_part(std::string xml, std::optional<std::uint32_t> declared_size = std::nullopt) {
    std::vector<ZipEntryInput> entries;
    entries.emplace_back("word/document.xml", std::move(xml));
    entries.back().stored();
    if (declared_size) entries.back().declared_size(*declared_size);
    return zip_archive(entries);
}

TEST(DocxExtract, TheSizeLimitOfTheMainPart) {
    // Exactly at the limit: read. Padding is a comment, so the text stays small.
    std::string xml = document_xml(para("fits"));
    // The 7 bytes are "<!--" plus "-->". For example, a 60-byte document under a limit of 100 gets
    // 33 x's: 60 + 4 + 33 + 3 = 100. The document must be at least 7 bytes under the limit.
    xml += "<!--" + std::string(kMaxDocumentXmlBytes - xml.size() - 7, 'x') + "-->";
    ASSERT_EQ(xml.size(), kMaxDocumentXmlBytes);
    EXPECT_EQ(outcome(stored_main_part(xml)), "fits");
    // One byte more: declared, refused before anything is read; understated,
    // refused once the read passes the limit.
    EXPECT_EQ(outcome(stored_main_part("<w:document/>", kMaxDocumentXmlBytes + 1)), "ERR Documento XML troppo grande");
    // Now limit + 1 bytes. Declaring only 100 means the refusal has to come from counting bytes
    // during the read, not from the declared size.
    xml += ' ';
    EXPECT_EQ(outcome(stored_main_part(std::move(xml), 100)), "ERR Documento XML troppo grande");
}

TEST(DocxExtract, RealDocumentsMadeByLibreOffice) {
    // Made from the flat ODF sources beside them by make-fixtures.sh.
    const std::filesystem::path dir = std::filesystem::path(TAMSEL_TEST_FIXTURES) / "docx";
    for (const char* name : {"paragraphs", "tables"}) {
        std::string docx = testing::read_text(dir / (std::string(name) + ".docx"));
        // Two unreadable files could both read as empty and compare equal, so an empty document
        // stops the case first.
        ASSERT_FALSE(docx.empty()) << name;
        EXPECT_EQ(outcome(docx), testing::read_text(dir / (std::string(name) + ".expected.txt"))) << name;
    }
}

}  // namespace
}  // namespace tamsel

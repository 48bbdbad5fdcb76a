#include "util/xml_pull.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel {
namespace {

using xml::EventKind;

// The events of a text as short strings: "S:name", "E:name", "M:name" (empty
// element), "T:text", "R:ref", "C:cdata", "#:comment", "D:decl", "P:pi",
// "!:doctype", then "eof" or "error".
std::vector<std::string> events(std::string_view text) {
    xml::PullParser p(text);
    std::vector<std::string> out;
    for (int guard = 0; guard < 1000; ++guard) {
        auto e = p.next();
        if (!e) {
            out.push_back("error");
            return out;
        }
        switch (e->kind) {
            case EventKind::start: out.push_back("S:" + std::string(e->name)); break;
            case EventKind::end: out.push_back("E:" + std::string(e->name)); break;
            case EventKind::empty: out.push_back("M:" + std::string(e->name)); break;
            case EventKind::text: out.push_back("T:" + std::string(e->text)); break;
            case EventKind::reference: out.push_back("R:" + std::string(e->name)); break;
            case EventKind::cdata: out.push_back("C:" + std::string(e->text)); break;
            case EventKind::comment: out.push_back("#:" + std::string(e->text)); break;
            case EventKind::declaration: out.push_back("D:" + std::string(e->text)); break;
            case EventKind::instruction: out.push_back("P:" + std::string(e->text)); break;
            case EventKind::doctype: out.push_back("!:" + std::string(e->text)); break;
            case EventKind::eof: out.push_back("eof"); return out;
        }
    }
    return out;
}

using V = std::vector<std::string>;

TEST(XmlPull, EventsAsTheReaderOfOfficePartsNeedsThem) {
    const std::pair<std::string, V> cases[] = {
        {"<?xml version=\"1.0\"?><a x=\"1\">t</a>", {"D: version=\"1.0\"", "S:a", "T:t", "E:a", "eof"}},
        {"<?mso-app x?><a/>", {"P:mso-app x", "M:a", "eof"}},
        {"<w:p><w:t>A&amp;B&#x41;&nbsp;</w:t></w:p>",
         {"S:w:p", "S:w:t", "T:A", "R:amp", "T:B", "R:#x41", "R:nbsp", "E:w:t", "E:w:p", "eof"}},
        {"<a><b/><c></c></a>", {"S:a", "M:b", "S:c", "E:c", "E:a", "eof"}},
        {"<a>  x \r\n y  </a>", {"S:a", "T:  x \r\n y  ", "E:a", "eof"}},
        {"<a><![CDATA[<b>&amp;]]></a>", {"S:a", "C:<b>&amp;", "E:a", "eof"}},
        {"<a><!-- ok - fine --></a>", {"S:a", "#: ok - fine ", "E:a", "eof"}},
        {"<a></a  >", {"S:a", "E:a", "eof"}},
        {"<a x='>' y=\"/>\">t</a>", {"S:a", "T:t", "E:a", "eof"}},
        {"<a><b>open", {"S:a", "S:b", "T:open", "eof"}},  // the end comes while elements are open
        {"<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>", {"!: a [<!ENTITY e \"x>\">]", "M:a", "eof"}},
        {"", {"eof"}},
        {"text only", {"T:text only", "eof"}},
        {"</a>", {"error"}},
        {"<a></b>", {"S:a", "error"}},
        {"<a><b></a>", {"S:a", "S:b", "error"}},
        {"<a>x & y</a>", {"S:a", "T:x ", "error"}},
        {"<a>&;</a>", {"S:a", "error"}},
        {"<a>&amp</a>", {"S:a", "error"}},
        {"<!-- a -- b -->", {"error"}},
        {"<!-- a --->", {"error"}},
        {"<a", {"error"}},
        {"<a x=\">", {"error"}},
        {"<!-- open", {"error"}},
        {"<![CDATA[ open", {"error"}},
        {"<?pi open", {"error"}},
        {"<!DOCTYPE a [", {"error"}},
        {"<!ELEMENT a>", {"error"}},
        {"< a>", {"error"}},
        {"<>", {"error"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(events(text), expected) << text;
}

TEST(XmlPull, CharacterReferences) {
    const std::pair<const char*, const char*> good[] = {
        {"#65", "A"}, {"#x41", "A"}, {"#xe8", "\xC3\xA8"}, {"#x1F600", "\xF0\x9F\x98\x80"}, {"#9", "\t"},
        {"#x10FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [ref, text] : good) {
        auto r = xml::resolve_character_reference(ref);
        ASSERT_TRUE(r.ok()) << ref << ": " << r.error();
        EXPECT_EQ(*r, text) << ref;
    }
    const char* bad[] = {"#", "#x", "#X41", "#0", "#x0", "#xD800", "#x110000", "#99999999999", "#1a", "#xFFFE", "#x1",
                         "amp"};
    for (const char* ref : bad) EXPECT_FALSE(xml::resolve_character_reference(ref).ok()) << ref;
    EXPECT_EQ(xml::predefined_entity("quot"), "\"");
    EXPECT_EQ(xml::predefined_entity("Amp"), "");
}

TEST(XmlPull, LineEndsAttributesAndDecoding) {
    std::string out;
    xml::append_normalized(out, "a\r\nb\rc\n\r\r\nd\r");
    EXPECT_EQ(out, "a\nb\nc\n\n\nd\n");

    auto attrs = xml::parse_attributes(" r=\"A1\"  t='s' x:y = \"a&amp;b\" ");
    ASSERT_TRUE(attrs.ok()) << attrs.error();
    ASSERT_EQ(attrs->size(), 3u);
    EXPECT_EQ((*attrs)[0].name, "r");
    EXPECT_EQ((*attrs)[1].raw_value, "s");
    EXPECT_EQ((*attrs)[2].name, "x:y");
    EXPECT_EQ(xml::decode((*attrs)[2].raw_value).value(), "a&b");
    for (const char* raw : {" a", " a=1", " a=\"1", " a=\"1\" a=\"2\""})
        EXPECT_FALSE(xml::parse_attributes(raw).ok()) << raw;
    // Into a vector kept from tag to tag: each tag's attributes replace the
    // last tag's, and only a name given twice in one tag is refused.
    std::vector<xml::Attribute> kept;
    ASSERT_TRUE(xml::parse_attributes(" a=\"1\" b=\"2\"", kept).ok());
    ASSERT_TRUE(xml::parse_attributes(" a=\"3\"", kept).ok());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].raw_value, "3");

    EXPECT_EQ(xml::decode("x &lt;&#65;&gt; \r\n").value(), "x <A> \n");
    EXPECT_FALSE(xml::decode("&nbsp;").ok());
    EXPECT_FALSE(xml::decode("a & b").ok());
}

}  // namespace
}  // namespace tamsel

#include <gtest/gtest.h>

#include <string>

#include "util/path_form.h"
#include "util/unicode_space.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tamsel {
namespace {

TEST(Utf8, ValidityOfTextsAtTheEdges) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caff\xC3\xA8", true},
        {"\xF0\x9F\x98\x80", true},           // U+1F600
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\xED\xA0\x80", false},              // a surrogate
        {"\xC0\xAF", false},                  // overlong
        {"\xE0\x80\xAF", false},              // overlong
        {"caff\xC3", false},                  // cut short
        {"\xFF", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

TEST(UnicodeSpace, TrimAndBlank) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  id  ", "id"},
        {"\t\n\r\v\f id \x0B", "id"},
        {"\xC2\xA0id\xE3\x80\x80", "id"},               // no-break space, ideographic space
        {"\xE2\x80\x83" "a b" "\xE2\x80\xA8", "a b"},   // em space, line separator
        {"\xE2\x80\x8B" "id", "\xE2\x80\x8B" "id"},     // zero-width space is not white space
        {"\xFF id \xFF", "\xFF id \xFF"},               // invalid bytes are text
        {" \xC3\xA8 ", "\xC3\xA8"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_whitespace(in), out) << testing::PrintToString(in);
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\n\xC2\x85\xE2\x80\x8A"));
    EXPECT_FALSE(is_blank(" x "));
}

TEST(Uuid, ParsesTheUsualFormsOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
        {"67e5504410b1426f9247bb680e5fe0c8", true},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8a", false},
        {"67e5504410b1-426f-9247-bb680e5fe0c8", false},
        {"67e55044_10b1_426f_9247_bb680e5fe0c8", false},
        {"g7e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"{67e5504410b1426f9247bb680e5fe0c8}", false},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(parse_uuid(text).has_value(), ok) << text;
    auto u = parse_uuid("{67E55044-10b1-426f-9247-bb680e5fe0c8}");
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)[0], 0x67);
    EXPECT_EQ((*u)[15], 0xc8);
    EXPECT_TRUE(parse_uuid(new_uuid_v4()));
}

TEST(PathForm, CleanAbsoluteForm) {
    const std::pair<const char*, bool> cases[] = {
        {"/docs/a", true},       {"/docs//a/", true},   {"/docs/./a/.", true}, {"/", true},
        {"/docs/../a", false},   {"/docs/a/..", false}, {"docs/a", false},     {"", false},
        {"./docs", false},       {"/docs/..a", true},   {"/docs/a..", true},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(has_clean_absolute_form(path), ok) << path;
}

TEST(PathForm, InsideComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
        bool strictly;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b", true, true},
        {"/a/b", "/a/b", true, false},
        {"/a/b/", "/a/b", true, false},
        {"/a/b", "/a/b/", true, false},
        {"/a/bc", "/a/b", false, false},
        {"/a//b/x", "/a/b", true, true},
        {"/a/./b/x", "/a/b", true, true},
        {"/a/b/../c", "/a/b", true, true},  // lexical: the caller refuses ".." first
        {"/a", "/a/b", false, false},
        {"/x", "/", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
        EXPECT_EQ(path_strictly_inside(c.path, c.folder), c.strictly) << c.path << " in " << c.folder;
    }
}

TEST(PathForm, FileNamesAndExtensions) {
    struct Case {
        const char* path;
        const char* extension;  // nullptr: none
    };
    const Case cases[] = {
        {"/d/a.docx", "docx"},   {"/d/a.DOCX", "DOCX"},     {"/d/a.docx.bak", "bak"}, {"/d/.docx", nullptr},
        {"/d/..docx", "docx"},   {"/d/a.", ""},             {"/d/a", nullptr},        {"/d/a.docx/", "docx"},
        {"/d/a.docx/.", "docx"}, {"/d/a.docx/..", nullptr}, {"/", nullptr},           {"/d.x/a", nullptr},
    };
    for (const auto& c : cases) {
        auto e = path_extension(c.path);
        if (c.extension) {
            ASSERT_TRUE(e) << c.path;
            EXPECT_EQ(*e, c.extension) << c.path;
        } else {
            EXPECT_FALSE(e) << c.path;
        }
    }
    EXPECT_TRUE(has_extension_ignoring_case("/d/A.DoCx", "docx"));
    EXPECT_FALSE(has_extension_ignoring_case("/d/a.docx.bak", "docx"));
    EXPECT_FALSE(has_extension_ignoring_case("/d/.docx", "docx"));
    EXPECT_EQ(path_file_name("/d/e/").value_or(""), "e");
}

}  // namespace
}  // namespace tamsel

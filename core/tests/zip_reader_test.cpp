/*
 * Tests for ZipArchive reading: each test builds an archive in memory with zip_archive, opens it,
 * looks entries up by name and reads them under a byte limit. The cases cover stored and deflated
 * entries and exact-name lookup, refusal of encrypted entries, unsupported methods and bad CRCs,
 * reads bounded when declared sizes understate the data, and inputs that are not archives.
 */
#include "util/zip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zip_writer.h"

namespace tamsel {
namespace {

using testing::ZipEntryInput;
using testing::zip_archive;

// Chains open, find, open_entry and read_at_most, so a failure at any step ends the chain. Only
// read failures get the "read: " prefix, which lets callers tell a failed read from a refused
// open; a missing name gives "not found".
Result<std::string> read_entry(std::string_view bytes, std::string_view name, std::size_t max) {
    auto z = ZipArchive::open(bytes);
    if (!z) return std::move(z).take_error();
    auto i = z->find(name);
    if (!i) return fail("not found");
    auto r = z->open_entry(*i);
    if (!r) return std::move(r).take_error();
    std::string out;
    if (auto s = r->read_at_most(max, out); !s) return fail("read: " + s.error());
    return out;
}

TEST(ZipReader, StoredAndDeflatedEntriesByExactName) {
    std::string big(200000, 'x');
    std::string bytes = zip_archive({{"word/document.xml", "<doc/>"},
                                     ZipEntryInput("plain.txt", "stored").stored(),
                                     {"big.bin", big},
                                     {"caf\xC3\xA8.txt", "accent"}});
    auto z = ZipArchive::open(bytes);
    ASSERT_TRUE(z.ok()) << z.error();
    EXPECT_EQ(z->entry_count(), 4u);
    EXPECT_TRUE(z->find("word/document.xml"));
    // Lookup is byte-exact: a changed case, a trailing space or extra bytes after an embedded NUL
    // all miss.
    EXPECT_FALSE(z->find("Word/Document.xml"));
    EXPECT_FALSE(z->find("word/document.xml "));
    // The length 19 keeps the NUL and the 'x' after the 17-character name.
    EXPECT_FALSE(z->find(std::string("word/document.xml\0x", 19)));
    EXPECT_TRUE(z->find("caf\xC3\xA8.txt"));
    auto info = z->info(*z->find("big.bin"));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->size, big.size());
    // Method 8 is deflate in the ZIP format; zip_archive deflates unless an entry is marked
    // stored.
    EXPECT_EQ(info->method, 8);
    EXPECT_FALSE(info->encrypted);

    EXPECT_EQ(read_entry(bytes, "word/document.xml", 100).value(), "<doc/>");
    EXPECT_EQ(read_entry(bytes, "plain.txt", 100).value(), "stored");
    // A limit one byte over the entry size lets the whole 200000-byte entry come back.
    EXPECT_EQ(read_entry(bytes, "big.bin", big.size() + 1).value(), big);
    // A read stops at its limit.
    EXPECT_EQ(read_entry(bytes, "big.bin", 1000).value().size(), 1000u);
}

TEST(ZipReader, RefusesWhatItMustNotRead) {
    struct Case {
        const char* what;
        ZipEntryInput entry;
        const char* failure_prefix;  // "" when opening fails, "read: " when reading does
    };
    const std::string text = "some text that is long enough to deflate some text that is long enough";
    const Case cases[] = {
        {"encrypted flag", ZipEntryInput("e", text).encrypted(), ""},
        {"bzip2 method", ZipEntryInput("e", text).method_id(12), ""},
        {"unknown method", ZipEntryInput("e", text).stored().method_id(99), ""},
        {"bad CRC deflated", ZipEntryInput("e", text).crc_value(0x12345678u), "read: "},
        {"bad CRC stored", ZipEntryInput("e", text).stored().crc_value(0x12345678u), "read: "},
    };
    for (const auto& c : cases) {
        // The 1 MiB limit is far above the text length, so any failure comes from the entry itself
        // and not from the limit.
        auto r = read_entry(zip_archive({c.entry}), "e", 1 << 20);
        ASSERT_FALSE(r.ok()) << c.what;
        // rfind with position 0 matches only at the start, so this is a prefix test.
        bool read_failure = r.error().rfind("read: ", 0) == 0;
        EXPECT_EQ(read_failure, *c.failure_prefix != '\0') << c.what << ": " << r.error();
    }
}

TEST(ZipReader, UnderstatedSizesCannotMakeAReadUnbounded) {
    // Two mebibytes of zeros declared as 100 bytes: the read stops at the
    // limit or fails; it never returns more than asked.
    std::string bomb(2 << 20, '\0');
    std::string bytes = zip_archive({ZipEntryInput("bomb", bomb).declared_size(100)});
    auto r = read_entry(bytes, "bomb", 1001);
    // Either outcome is accepted; a success must still stay within the 1001-byte limit.
    if (r.ok()) {
        EXPECT_LE(r->size(), 1001u);
    }
    // A stored entry declared shorter than it is.
    std::string stored = zip_archive({ZipEntryInput("s", std::string(5000, 'a')).stored().declared_size(10)});
    auto s = read_entry(stored, "s", 1001);
    if (s.ok()) {
        EXPECT_LE(s->size(), 1001u);
    }
}

TEST(ZipReader, NotAnArchive) {
    // Covers empty input, plain text, all zeros and a valid empty archive cut to its first 10
    // bytes.
    const std::string inputs[] = {"", "not a zip at all", std::string(100, '\0'), zip_archive({}).substr(0, 10)};
    for (const auto& in : inputs) {
        auto z = ZipArchive::open(in);
        ASSERT_FALSE(z.ok());
        EXPECT_FALSE(z.error().empty());
    }
    // An archive with no entries is still valid and opens with a count of zero.
    auto empty = ZipArchive::open(zip_archive({}));
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->entry_count(), 0u);
}

}  // namespace
}  // namespace tamsel

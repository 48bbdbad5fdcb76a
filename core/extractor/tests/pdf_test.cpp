/*
 * Checks PDF extraction through answer_for, which yields the parsed JSON answer, and page
 * rendering through render_pdf_page_json. decode_page turns the page answer's base64 PNG into one
 * gray byte per pixel. ink_share_inside then counts the dark pixels that fall inside a table's
 * reported bbox, which ties the table geometry to the frame of the rendered image. The remaining
 * tests cover one text per page in reading order, OCR of a scanned page, and content errors for
 * encrypted, cut and non-PDF bytes. They also drive find_tables and page_text directly on
 * hand-built word lists.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>

#include "pdf_layout.h"
#include "pdf_text.h"
#include "support.h"

namespace qv {
namespace {

using test::answer_for;
using test::rows_of;

// One byte per pixel, row-major, width*height bytes in all; width and height stay 0 when decoding
// fails.
struct Gray {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// The page image of a page answer, in gray.
Gray decode_page(const nlohmann::json& page) {
    // The page answer's image must be a PNG data URL. rfind at position 0 can only match at the
    // very start, and decoding goes on even when that check fails.
    const std::string url = page["image"];
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(url.rfind(prefix, 0), 0u);
    std::string b64 = url.substr(prefix.size()), png;
    // acc gathers 6-bit groups and bits counts the undecoded bits at its low end; older high bits
    // may wrap away harmlessly, since at most 13 low bits are ever read.
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : b64) {
        // Maps the standard base64 alphabet to 0..63; '=' padding, line breaks and any other byte
        // get -1 and are skipped.
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Once 8 bits are waiting, the top 8 of them become a byte. For example "TW" gives 19 then
        // 22, so acc=1238 with 12 bits; (1238>>4)&0xFF = 77 ('M') leaves 4 bits.
        if (bits >= 8) bits -= 8, png += static_cast<char>((acc >> bits) & 0xFF);
    }
    // libpng's simplified API needs version set before begin_read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Gray out;
    // An unreadable PNG returns an empty Gray, so size checks fail and ink_share_inside sees no
    // pixels and returns 0.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    // Asking for PNG_FORMAT_GRAY makes libpng convert any colour type to one 8-bit channel, so
    // PNG_IMAGE_SIZE is width*height.
    image.format = PNG_FORMAT_GRAY;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows; on failure the result is reset to empty.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) out = Gray{};
    return out;
}

// Share of the page's dark pixels that lie inside `bbox` (page units).
double ink_share_inside(const Gray& img, const nlohmann::json& geometry) {
    // Per-axis scale from page units to pixels, with page_size as [width, height].
    const double sx = img.width / geometry["page_size"][0].get<double>();
    const double sy = img.height / geometry["page_size"][1].get<double>();
    const auto& b = geometry["bbox"];
    // bbox is [x0,y0,x1,y1]. The start is truncated and the end ceiled so the pixel box never
    // loses a partial edge. With sx=3.3333, x1=100.1 maps to ceil(333.67)=334.
    const int x0 = static_cast<int>(b[0].get<double>() * sx), y0 = static_cast<int>(b[1].get<double>() * sy);
    const int x1 = static_cast<int>(std::ceil(b[2].get<double>() * sx)), y1 = static_cast<int>(std::ceil(b[3].get<double>() * sy));
    std::size_t all = 0, inside = 0;
    // A pixel below 128 counts as ink; the box test is inclusive on all four sides.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.pixels[static_cast<std::size_t>(y) * img.width + x] < 128) {
                ++all;
                if (x >= x0 && x <= x1 && y >= y0 && y <= y1) ++inside;
            }
    // A page with no ink yields 0 instead of dividing by zero.
    return all ? static_cast<double>(inside) / all : 0;
}

// One rendered page of a fixture, parsed, with the fixture's real digest passed as its identity.
nlohmann::json page_answer(const std::string& name, int page) {
    const std::string bytes = test::fixture(name);
    return nlohmann::json::parse(render_pdf_page_json(bytes, name, tamsel::sha256_hex(bytes), page));
}

TEST(PdfText, OneBlockPerPageInReadingOrder) {
    const std::string bytes = test::fixture("testo-tre-pagine.pdf");
    const auto a = answer_for("testo-tre-pagine.pdf", bytes);
    test::expect_accepted(a, "testo-tre-pagine.pdf", bytes);
    ASSERT_EQ(a["texts"].size(), 3u);
    const char* first_words[] = {"Relazione annuale", "Secondo capitolo", "Terzo capitolo"};
    // Each page's text carries a 1-based page origin and must start with that page's first words.
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(a["texts"][p]["origin"], (nlohmann::json{{"type", "page"}, {"page", p + 1}}));
        EXPECT_EQ(a["texts"][p]["content"].get<std::string>().rfind(first_words[p], 0), 0u) << a["texts"][p];
    }
    EXPECT_NE(a["texts"][0]["content"].get<std::string>().find("attività svolte"), std::string::npos);
    EXPECT_TRUE(a["tables"].empty());
}

// The words can only come from OCR, and ocr_used must be the sole issue code.
TEST(PdfText, ScannedPageIsReadWithOcr) {
    const auto a = answer_for("scansione.pdf");
    ASSERT_EQ(a["status"], "ok") << a.dump();
    ASSERT_EQ(a["texts"].size(), 1u);
    const std::string text = a["texts"][0]["content"];
    for (const char* word : {"Verbale", "consegna", "magazzino", "casse", "mele"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    EXPECT_EQ(test::issue_codes(a["issues"]), std::vector<std::string>{"ocr_used"});
}

TEST(PdfText, TableFromTheLayoutWithItsRegionOnThePage) {
    // The same table on an upright and a rotated page must give identical rows and a single
    // segment whose geometry equals the table's.
    for (const char* name : {"tabella.pdf", "tabella-ruotata.pdf"}) {
        SCOPED_TRACE(name);
        const auto a = answer_for(name);
        ASSERT_EQ(a["status"], "ok");
        ASSERT_EQ(a["tables"].size(), 1u);
        const auto& t = a["tables"][0];
        EXPECT_EQ(rows_of(t), (std::vector<std::vector<std::string>>{{"Regione", "Vendite", "Crescita"},
                                                                      {"Nord", "1200", "5%"},
                                                                      {"Centro", "980", "3%"},
                                                                      {"Sud", "760", "7%"},
                                                                      {"Isole", "410", "2%"}}));
        EXPECT_EQ(t["header"], true);
        EXPECT_EQ(t["pages"], nlohmann::json::array({1}));
        EXPECT_EQ(t["origin"]["page"], 1);
        ASSERT_EQ(t["segments"].size(), 1u);
        EXPECT_EQ(t["segments"][0]["geometry"], t["geometry"]);
        // The region is in the frame of the page image: the ink of the
        // table's words lies inside it, the prose above and below outside.
        const auto page = page_answer(name, 1);
        // page_size must have the aspect ratio of the rendered image within 0.01, so a rotated
        // page's bbox is measured in the image's orientation.
        const auto& size = t["geometry"]["page_size"];
        EXPECT_NEAR(size[0].get<double>() / size[1].get<double>(),
                    page["width"].get<double>() / page["height"].get<double>(), 0.01);
        const double share = ink_share_inside(decode_page(page), t["geometry"]);
        // The share is bounded on both sides: enough ink inside to cover the table's words, yet
        // below the upper bound because prose lies outside.
        EXPECT_GT(share, 0.35);
        EXPECT_LT(share, 0.8);
    }
}

TEST(PdfText, UnreadableDocumentsAreContentErrors) {
    const std::string whole = test::fixture("testo-tre-pagine.pdf");
    struct Case {
        std::string name, bytes, code;
    };
    // Encrypted, cut to 600 bytes, and plain text: each gives status error, a code naming the
    // cause, the digest of the bytes given and a message.
    const std::vector<Case> cases = {
        {"protetto.pdf", test::fixture("protetto.pdf"), "encrypted"},
        {"troncato.pdf", whole.substr(0, 600), "damaged"},
        {"non-pdf.pdf", "questo non è un PDF", "damaged"},
    };
    for (const Case& c : cases) {
        const auto a = answer_for(c.name, c.bytes);
        EXPECT_EQ(a["status"], "error") << c.name;
        EXPECT_EQ(a["issues"][0]["code"], c.code) << c.name;
        EXPECT_EQ(a["sha256"], tamsel::sha256_hex(c.bytes));
        EXPECT_FALSE(test::first_issue(a).empty());
    }
}

TEST(PdfText, TruncatedTailKeepsThePagesThatAreThere) {
    // Most of the file but not its cross-reference table: the reader rebuilds
    // what it can, and never answers with an empty success.
    const std::string whole = test::fixture("testo-tre-pagine.pdf");
    // Nine tenths of the file is kept; either outcome passes, as long as it is not ok with no
    // texts.
    const auto a = answer_for("troncato.pdf", whole.substr(0, whole.size() * 9 / 10));
    if (a["status"] == "ok") EXPECT_FALSE(a["texts"].empty());
    else EXPECT_FALSE(test::first_issue(a).empty());
}

TEST(PdfPage, ImageOfThePageWithinTheSizeLimits) {
    struct Case {
        const char* name;
        int page;
        bool landscape;
    };
    // The longer side must be 2000 px, landscape only for the rotated table, and the PNG's own
    // size must equal the reported width and height.
    for (const Case& c : {Case{"testo-tre-pagine.pdf", 2, false}, Case{"tabella-ruotata.pdf", 1, true},
                          Case{"scansione.pdf", 1, false}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = test::fixture(c.name);
        const std::string text = render_pdf_page_json(bytes, c.name, tamsel::sha256_hex(bytes), c.page);
        EXPECT_LE(text.size(), kMaxPageAnswerBytes);
        const auto page = nlohmann::json::parse(text);
        EXPECT_EQ(page["sha256"], tamsel::sha256_hex(bytes));
        EXPECT_EQ(page["filename"], c.name);
        EXPECT_EQ(page["page"], c.page);
        EXPECT_GE(page["pageCount"].get<int>(), c.page);
        const int w = page["width"], h = page["height"];
        EXPECT_EQ(std::max(w, h), 2000);
        EXPECT_EQ(w > h, c.landscape);
        const Gray img = decode_page(page);
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
    }
}

TEST(PdfPage, PageBeyondTheDocumentIsRefusedWithItsCount) {
    const std::string bytes = test::fixture("testo-tre-pagine.pdf");
    try {
        (void)render_pdf_page_json(bytes, "x.pdf", "0", 4);
        // Reaching this line means no ContentError was thrown for a page past the end.
        FAIL() << "page 4 of 3 was drawn";
    } catch (const ContentError& e) {
        EXPECT_STREQ(e.what(), "Pagina 4 non presente: il PDF ha 3 pagine");
    }
}

TEST(PdfLayout, ProseIsNotATableAndGapsMakeColumns) {
    // Each word's bottom edge is 12 units below its top.
    auto word = [](std::string t, double x0, double y0, double x1) { return Word{std::move(t), x0, y0, x1, y0 + 12, true}; };
    // Two columns of running text side by side: long cells, no table.
    std::vector<Word> prose;
    for (int line = 0; line < 6; ++line) {
        const double y = 100 + line * 14;
        prose.push_back(word("Questa riga di testo continua", 50, y, 250));
        prose.push_back(word("Anche questa colonna prosegue", 300, y, 520));
    }
    // Two wide columns of long text lines must not be taken as a table.
    EXPECT_TRUE(find_tables(prose).empty());
    // Short values with wide gaps, three columns, a header above.
    std::vector<Word> grid;
    // Row 0 is the header. Columns sit at x 50, 150 and 260 with gaps of 70 units between a word's
    // end and the next start.
    for (int line = 0; line < 4; ++line) {
        const double y = 100 + line * 14;
        grid.push_back(word(line ? "r" + std::to_string(line) : "Voce", 50, y, 80));
        grid.push_back(word(line ? std::to_string(line * 10) : "Valore", 150, y, 190));
        grid.push_back(word(line ? "ok" : "Stato", 260, y, 290));
    }
    const auto tables = find_tables(grid);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows.size(), 4u);
    EXPECT_EQ(tables[0].rows[2], (std::vector<std::string>{"r2", "20", "ok"}));
    // page_text joins a line's words with spaces and ends it with a newline; "Voce Valore Stato\n"
    // is exactly 18 characters.
    EXPECT_EQ(page_text(grid).substr(0, 18), "Voce Valore Stato\n");
}

}  // namespace
}  // namespace qv

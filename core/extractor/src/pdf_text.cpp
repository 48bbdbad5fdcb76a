/*
 * Turns a PDF into page texts and layout tables, and draws single pages as PNG data URLs.
 * extract_pdf walks the pages in order. For each page it reads poppler's word boxes and turns them
 * into the page's upright frame, and it falls back to OCR of a rendered image when the page has no
 * words. It then hands the words to page_text and find_tables, and maps each table box back into
 * the drawn frame for its geometry. OCR availability and the run's deadline are checked per page,
 * and pages that were OCRed, skipped or unreadable are reported as issues after the loop.
 * render_pdf_page_json renders one page and shrinks it until its JSON answer fits the size cap.
 */
#include "pdf_text.h"

#include <poppler-page.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "delimited.h"
#include "ocr.h"
#include "pdf_document.h"
#include "pdf_layout.h"
#include "png_encode.h"
#include "util/utf8.h"

namespace qv {
namespace {

// OCR pages at 300 dpi, the longest side at most 4,200 pixels.
constexpr double kOcrDpi = 300.0;
// The scale is min(300/72 ≈ 4.17, 4200/longest side): an 842-point A4 page keeps 4.17 (about 3,508
// pixels), while a 1,191-point A3 page drops to about 3.53, so its longest side is 4,200 pixels.
constexpr double kOcrMaxSide = 4200.0;
// The preview starts at 2000/longest side, e.g. 2.375 for an 842-point page, before any shrinking
// to fit the answer size.
constexpr double kPreviewMaxSide = 2000.0;
// OCR stops this long before the run's deadline so the answer can be built.
constexpr auto kOcrReserve = std::chrono::seconds(10);

// True for an empty view too, so it both drops empty words and keeps all-whitespace page texts out
// of the result.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// A word's UTF-16 text as UTF-8. Text of the Basic Multilingual Plane is
// written here, which spares a converter opened and closed per word; text
// with surrogates or a byte-order mark goes through poppler's own converter.
void append_word_text(std::string& out, const poppler::ustring& text) {
    // The whole word is scanned before anything is written, so one surrogate or byte-order mark
    // anywhere sends all of it through to_utf8, which replaces `out`; the per-unit path below runs
    // only for words made purely of other units.
    for (const unsigned short unit : text) {
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0xFEFF || unit == 0xFFFE) {
            const poppler::byte_array utf8 = text.to_utf8();
            out.assign(utf8.begin(), utf8.end());
            return;
        }
    }
    out.reserve(text.size());
    for (const unsigned short unit : text) tamsel::append_utf8(out, unit);
}

// Boxes stay in poppler's drawn frame here; words that are empty or only whitespace after
// conversion are dropped, so an empty result is what sends a page to OCR.
std::vector<Word> text_layer(const poppler::page& page) {
    std::vector<Word> words;
    for (const poppler::text_box& box : page.text_list()) {
        Word w;
        append_word_text(w.text, box.text());
        const poppler::rectf r = box.bbox();
        w.x0 = r.left();
        w.y0 = r.top();
        w.x1 = r.right();
        w.y1 = r.bottom();
        w.space_after = box.has_space_after();
        if (!blank(w.text)) words.push_back(std::move(w));
    }
    return words;
}

// The page's rotation in quarter turns clockwise (0 to 3).
int quarter_turns(const poppler::page& page) {
    // Portrait and any orientation not listed count as no turn.
    switch (page.orientation()) {
    case poppler::page::landscape: return 1;
    case poppler::page::upside_down: return 2;
    case poppler::page::seascape: return 3;
    default: return 0;
    }
}

// Poppler gives the words of a rotated page in the frame of the drawn page,
// where its lines run vertically. The layout is read in the page's upright
// frame, and table boxes are turned back into the drawn frame.
struct Box {
    double x0, y0, x1, y1;
};

// Example with one turn on a drawn page 595 wide: the box x 100–120, y 50–300 becomes x 50–300, y
// 475–495, so a vertical line of words becomes horizontal.
Box to_upright(const Box& d, int turns, const PageSize& drawn) {
    const double w = drawn.width, h = drawn.height;
    switch (turns) {
    case 1: return {d.y0, w - d.x1, d.y1, w - d.x0};
    case 2: return {w - d.x1, h - d.y1, w - d.x0, h - d.y0};
    case 3: return {h - d.y1, d.x0, h - d.y0, d.x1};
    default: return d;
    }
}

// Exact inverse of to_upright for the same turns and size: the upright box x 50–300, y 475–495
// with one turn gives back x 100–120, y 50–300.
Box to_drawn(const Box& u, int turns, const PageSize& drawn) {
    const double w = drawn.width, h = drawn.height;
    switch (turns) {
    case 1: return {w - u.y1, u.x0, w - u.y0, u.x1};
    case 2: return {w - u.x1, h - u.y1, w - u.x0, h - u.y0};
    case 3: return {u.y0, h - u.x1, u.y1, h - u.x0};
    default: return u;
    }
}

// Rounds to hundredths of a point, e.g. 12.3456 becomes 12.35.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

json region_json(const Box& t, const PageSize& size) {
    // Each edge is clamped to the page before rounding, so a box reaching past the page is cut at
    // its border.
    const double x0 = std::clamp(t.x0, 0.0, size.width), y0 = std::clamp(t.y0, 0.0, size.height);
    const double x1 = std::clamp(t.x1, 0.0, size.width), y1 = std::clamp(t.y1, 0.0, size.height);
    return json{{"bbox", {round2(x0), round2(y0), round2(x1), round2(y1)}},
                {"page_size", {round2(size.width), round2(size.height)}}};
}

// Joins page numbers with a comma and a blank, e.g. {1, 3, 7} gives "1, 3, 7"; an empty list gives
// an empty string.
std::string page_list(const std::vector<int>& pages) {
    std::string out;
    for (int p : pages) out += (out.empty() ? "" : ", ") + std::to_string(p);
    return out;
}

// Standard base64 with '=' padding: each full 3 bytes give 4 characters, so 5 bytes give 8
// characters in all.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

// Returns only when some page gave text or a table; otherwise it throws ContentError, with its own
// message when OCR was unavailable. Page failures short of that are reported as issues.
Extraction extract_pdf(std::string_view bytes, const Deadline& deadline) {
    PdfDocument doc(bytes);
    Extraction ex;
    Ocr ocr(ocr_data_dir());
    bool ocr_failed = false;
    std::vector<int> ocr_pages, ocr_skipped, unreadable;
    const int count = doc.page_count();
    int done = 0;
    // `done` also advances on every `continue`, so at the end it counts pages visited, including
    // unreadable and skipped ones, and equals `index` after a break.
    for (int index = 0; index < count; ++index, ++done) {
        // The deadline is checked only as a page begins; a page already started is finished.
        if (deadline.passed()) break;
        const int number = index + 1;
        std::unique_ptr<poppler::page> page = doc.page(index);
        // A page poppler cannot open is listed and skipped without stopping the run.
        if (!page) {
            unreadable.push_back(number);
            continue;
        }
        const PageSize size = page_size(*page);
        std::vector<Word> words = text_layer(*page);
        std::string method = "pdf_layout";
        int turns = quarter_turns(*page);
        // Layout needs upright lines, so every word box is turned before page_text and find_tables
        // see it.
        for (Word& w : words) {
            const Box b = to_upright({w.x0, w.y0, w.x1, w.y1}, turns, size);
            w.x0 = b.x0, w.y0 = b.y0, w.x1 = b.x1, w.y1 = b.y1;
        }
        if (words.empty()) {
            // Once OCR has failed, or too little time is left before the deadline, every later
            // empty page is only listed as skipped.
            if (ocr_failed || deadline.passed_within(kOcrReserve)) {
                ocr_skipped.push_back(number);
                continue;
            }
            // ocr_failed stays set for the rest of the run, so an OCR engine that is not ready is
            // tried only once.
            if (!ocr.ready()) {
                ocr_failed = true;
                ocr_skipped.push_back(number);
                continue;
            }
            const double longest = std::max(size.width, size.height);
            const double scale = std::min(kOcrDpi / 72.0, longest > 0 ? kOcrMaxSide / longest : 1.0);
            words = ocr.recognize(render_page(*page, scale, true), scale);
            ocr_pages.push_back(number);
            method = "pdf_ocr_layout";
            turns = 0;  // the image is already upright
        }
        const std::string text = page_text(words);
        // Blank page texts are left out; the page may still contribute tables.
        if (!blank(text)) ex.texts.push_back({text, json{{"type", "page"}, {"page", number}}});
        int k = 0;
        for (LayoutTable& found : find_tables(words)) {
            Table table;
            // Table ids count per page from 1, e.g. the second table on page 3 is "p3-t2".
            table.id = "p" + std::to_string(number) + "-t" + std::to_string(++k);
            table.method = method;
            table.rows = std::move(found.rows);
            table.header = first_row_is_header(table.rows);
            table.origin = json{{"type", "page"}, {"page", number}};
            table.pages = {number};
            // The table box is turned back into the drawn frame with the same turns used for its
            // words (0 after OCR), then clamped and rounded.
            table.geometry = region_json(to_drawn({found.x0, found.y0, found.x1, found.y1}, turns, size), size);
            table.segments = json::array({json{{"origin", table.origin}, {"geometry", table.geometry}}});
            ex.tables.push_back(std::move(table));
        }
    }
    // ocr_skipped holds both pages skipped for time and pages skipped because OCR was unavailable;
    // when OCR failed, a single warning lists all of them.
    if (!ocr_pages.empty())
        ex.issues.push_back({"ocr_used", "info", "Testo riconosciuto con OCR nelle pagine " + page_list(ocr_pages)});
    if (ocr_failed)
        ex.issues.push_back({"ocr_unavailable", "warning",
                             "OCR non disponibile: pagine senza testo non lette (" + page_list(ocr_skipped) + ")"});
    else if (!ocr_skipped.empty())
        ex.issues.push_back({"ocr_stopped", "warning",
                             "OCR interrotto per limite di tempo: pagine non lette " + page_list(ocr_skipped)});
    // Only the deadline break leaves `done` below `count`.
    if (done < count)
        ex.issues.push_back({"deadline", "warning",
                             "Estrazione interrotta per limite di tempo: lette " + std::to_string(done) + " pagine su " +
                                 std::to_string(count)});
    if (!unreadable.empty())
        ex.issues.push_back({"page_unreadable", "warning", "Pagine non leggibili: " + page_list(unreadable)});
    if (ex.texts.empty() && ex.tables.empty()) {
        if (ocr_failed) throw ContentError("no_text", "PDF senza testo e OCR non disponibile: documento non indicizzato");
        throw ContentError("no_text", "Nessun testo leggibile nel PDF");
    }
    return ex;
}

// Validates the 1-based page against the page count before opening it, then renders at a scale
// that puts the longest side at 2,000 pixels and retries smaller while the serialized answer is
// over kMaxPageAnswerBytes.
std::string render_pdf_page_json(std::string_view bytes, std::string_view filename, std::string_view sha256, int page) {
    PdfDocument doc(bytes);
    const int count = doc.page_count();
    if (page < 1 || page > count)
        throw ContentError("page_out_of_range", "Pagina " + std::to_string(page) + " non presente: il PDF ha " +
                                                    std::to_string(count) + (count == 1 ? " pagina" : " pagine"));
    std::unique_ptr<poppler::page> p = doc.page(page - 1);
    if (!p) throw ContentError("render_failed", "Impossibile leggere la pagina " + std::to_string(page) + " del PDF");
    const PageSize size = page_size(*p);
    const double longest = std::max(size.width, size.height);
    // Written as a negation so a zero, negative or NaN page size all fail here instead of
    // producing an infinite scale.
    if (!(longest > 0)) throw ContentError("render_failed", "Pagina del PDF senza dimensioni");
    double scale = kPreviewMaxSide / longest;
    // At most eight renders; each retry shrinks from the previous scale.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string png;
        int width, height;
        {
            // The raster lives only inside this block, so its pixels are freed before the base64
            // text and the JSON are built.
            const Raster raster = render_page(*p, scale, false);
            width = raster.width;
            height = raster.height;
            png = encode_png_rgb(raster.pixels.data(), width, height, static_cast<std::size_t>(width) * 3);
        }
        const json answer{{"sha256", sha256},
                          {"filename", clean_text(filename)},
                          {"page", page},
                          {"pageCount", count},
                          {"width", width},
                          {"height", height},
                          {"image", "data:image/png;base64," + base64(png)}};
        // With the replace handler, invalid UTF-8 in a string (such as the filename) is replaced
        // instead of making dump throw.
        std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace);
        // Example: a 12 MiB answer against an 8 MiB cap gives a factor of sqrt(8/12) × 0.9 ≈ 0.73
        // on each side, about 0.54 of the pixels.
        if (out.size() <= kMaxPageAnswerBytes) return out;
        // Fewer pixels in proportion to the excess, with some margin.
        scale *= std::sqrt(static_cast<double>(kMaxPageAnswerBytes) / static_cast<double>(out.size())) * 0.9;
    }
    // Reached only when eight ever smaller renders still do not fit.
    throw ContentError("render_failed", "Pagina del PDF troppo complessa per l'anteprima");
}

}  // namespace qv

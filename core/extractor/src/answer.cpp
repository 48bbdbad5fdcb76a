/*
 * Turns an `Extraction` into the compact JSON answer, and builds the error answer. `answer_json`
 * first cuts every table to the row, column and cell limits through `fit_table_limits` and
 * `grid_budget`, then calls `write_answer`, which appends head, texts, tables and issues into one
 * reserved string and stops as soon as the string passes the byte limit. After each failed pass
 * `answer_json` shortens the heaviest part and writes the whole answer again from empty. Every
 * string goes through `append_string`, which swaps invalid UTF-8 for `clean_text`'s output before
 * escaping.
 */
#include "answer.h"

#include <algorithm>
#include <limits>

#include "huge_pages.h"
#include "util/utf8.h"
#include "util/utf8_lossy.h"

namespace qv {
namespace {

// The answer is written straight into one string: a table of many cells
// built as a tree of JSON values first would cost an allocation per cell and
// twice the memory. Strings are escaped as nlohmann's dump() escapes them
// (two-character escapes, other control characters as \u00xx, everything
// else as it is), so the output is the same as it would write.

bool valid_utf8(std::string_view text) {
    // Pure ASCII is always valid UTF-8, so the full validator runs only when some byte is 0x80 or
    // above.
    bool ascii = true;
    for (char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
    return ascii || tamsel::is_valid_utf8(text);
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Bytes that need no escape are copied in runs rather than one by one. For `a"b`, the escape
    // at i=1 copies "a", writes \", sets plain to 2, and the final append copies "b".
    std::size_t plain = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    out.append(text, plain, text.size() - plain);
}

// `text` as a JSON string, invalid UTF-8 replaced as clean_text replaces it.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    if (valid_utf8(text)) append_escaped(out, text);
    else append_escaped(out, clean_text(text));
    out += '"';
}

void append_value(std::string& out, const json& value) {
    // Indent -1 gives compact output, and the replace handler substitutes invalid UTF-8 instead of
    // throwing.
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_issues(std::string& out, const std::vector<Issue>& issues) {
    out += '[';
    for (std::size_t i = 0; i < issues.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"code\":";
        append_string(out, issues[i].code);
        out += ",\"level\":";
        append_string(out, issues[i].level);
        out += ",\"message\":";
        append_string(out, issues[i].message);
        out += '}';
    }
    out += ']';
}

// Writes the table; false as soon as `out` passes `limit` (the rest is then
// not written).
bool append_table(std::string& out, const Table& table, std::size_t limit) {
    out += "{\"id\":";
    append_string(out, table.id);
    out += ",\"method\":";
    append_string(out, table.method);
    out += table.header ? ",\"header\":true" : ",\"header\":false";
    out += ",\"origin\":";
    append_value(out, table.origin);
    out += ",\"pages\":[";
    for (std::size_t i = 0; i < table.pages.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(table.pages[i]);
    }
    out += "],\"rows\":[";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (r > 0) out += ',';
        out += '[';
        const auto& row = table.rows[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += ',';
            append_string(out, row[c]);
        }
        out += ']';
        // The limit is tested after each row, so `out` can pass `limit` by at most one row before
        // the caller is told to shorten.
        if (out.size() > limit) return false;
    }
    // Spans, issues, segments and geometry are not tested on the way; the final comparison catches
    // an overrun from them.
    out += "],\"spans\":";
    append_value(out, table.spans);
    out += ",\"issues\":";
    append_issues(out, table.issues);
    if (!table.segments.empty()) {
        out += ",\"segments\":";
        append_value(out, table.segments);
    }
    if (!table.geometry.is_null()) {
        out += ",\"geometry\":";
        append_value(out, table.geometry);
    }
    out += '}';
    return out.size() <= limit;
}

void append_head(std::string& out, std::string_view filename, std::string_view sha256, std::string_view status,
                 std::string_view format) {
    out += "{\"filename\":";
    append_string(out, filename);
    out += ",\"sha256\":";
    append_string(out, sha256);
    out += ",\"status\":";
    append_string(out, status);
    out += ",\"format\":";
    append_string(out, format);
}

// A cell counts its bytes plus 3 for its quotes and comma, with escapes ignored. The total sizes
// the reserve and picks which table to halve.
std::size_t table_weight(const Table& table) {
    std::size_t bytes = 0;
    for (const auto& row : table.rows)
        for (const std::string& cell : row) bytes += cell.size() + 3;
    return bytes;
}

// The answer's JSON in `out`; false when it passes `limit` (and is then cut
// short, no longer valid JSON).
bool write_answer(std::string& out, const Extraction& ex, std::string_view filename, std::string_view sha256,
                  std::size_t limit) {
    std::size_t estimate = 1024;
    for (const TextBlock& block : ex.texts) estimate += block.content.size() + 64;
    for (const Table& table : ex.tables) estimate += table_weight(table) + 3 * table.rows.size() + 512;  // "[…],"
    out.clear();
    // The reserve is capped at limit + 1 because a pass stops once the output passes `limit`.
    out.reserve(std::min(estimate, limit + 1));
    advise_huge_pages(out.data(), out.capacity());
    append_head(out, filename, sha256, "ok", ex.format);
    out += ",\"texts\":[";
    for (std::size_t i = 0; i < ex.texts.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"content\":";
        append_string(out, ex.texts[i].content);
        out += ",\"origin\":";
        append_value(out, ex.texts[i].origin);
        out += '}';
        // Each text block is tested on its own, so one very long text fails the pass before the
        // tables are written.
        if (out.size() > limit) return false;
    }
    out += "],\"tables\":[";
    for (std::size_t i = 0; i < ex.tables.size(); ++i) {
        if (i > 0) out += ',';
        if (!append_table(out, ex.tables[i], limit)) return false;
    }
    out += "],\"issues\":";
    append_issues(out, ex.issues);
    out += '}';
    return out.size() <= limit;
}

// Cuts `text` to about half, on a character boundary.
void halve_text(std::string& text) {
    std::size_t cut = text.size() / 2;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

}  // namespace

std::string clean_text(std::string_view bytes) { return tamsel::utf8_lossy(bytes); }

std::string truncation_message(std::size_t kept_rows, std::size_t rows, std::size_t kept_columns,
                               std::size_t columns) {
    std::string message = "Tabella ridotta ai limiti dell'indice: ";
    if (kept_rows < rows)
        message += "prime " + std::to_string(kept_rows) + " righe su " + std::to_string(rows);
    if (kept_columns < columns) {
        if (kept_rows < rows) message += ", ";
        message += "prime " + std::to_string(kept_columns) + " colonne su " + std::to_string(columns);
    }
    return message;
}

GridBudget grid_budget(std::size_t rows, std::size_t columns) {
    GridBudget budget{rows, columns, false};
    if (budget.columns > kMaxTableColumns) budget.columns = kMaxTableColumns;
    if (budget.rows > kMaxTableRows) budget.rows = kMaxTableRows;
    // The columns > 0 test keeps an empty grid from dividing by zero. For 200,000 × 100, rows are
    // first clamped to 100,000; then 10,000,000 cells exceed 2,000,000, so rows become 20,000 and
    // truncated is true.
    if (budget.columns > 0 && budget.rows * budget.columns > kMaxTableCells)
        budget.rows = kMaxTableCells / budget.columns;
    budget.truncated = budget.rows < rows || budget.columns < columns;
    return budget;
}

void fit_table_limits(Table& table, std::vector<Issue>& document_issues) {
    std::size_t columns = 0;
    // Rows can be ragged, so the widest row sets the column count.
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    const GridBudget budget = grid_budget(table.rows.size(), columns);
    if (!budget.truncated) return;
    const std::size_t rows = table.rows.size();
    table.rows.resize(budget.rows);
    for (auto& row : table.rows)
        if (row.size() > budget.columns) row.resize(budget.columns);
    // One issue goes both on the table and, moved, into the document's issues.
    Issue issue{"table_truncated", "warning", truncation_message(budget.rows, rows, budget.columns, columns)};
    table.issues.push_back(issue);
    document_issues.push_back(std::move(issue));
}

std::string answer_json(Extraction ex, std::string_view filename, std::string_view sha256, std::size_t limit) {
    // The limits are applied first so that the size loop only works on tables that are already
    // bounded.
    for (Table& table : ex.tables) fit_table_limits(table, ex.issues);
    std::string out;
    bool warned = false;
    while (!write_answer(out, ex, filename, sha256, limit)) {
        if (!warned) {
            // Pushed once into `ex.issues`; these are written last, so the warning is in every
            // later pass and in the final answer.
            ex.issues.push_back({"answer_truncated", "warning",
                                 "Documento troppo grande per l'indice: una parte del contenuto è stata tralasciata"});
            warned = true;
        }
        // Shorten the heaviest part: the largest table (by half its rows, the
        // header kept) or the longest text.
        Table* heaviest = nullptr;
        std::size_t table_bytes = 0;
        for (Table& table : ex.tables)
            if (std::size_t w = table_weight(table); w > table_bytes) table_bytes = w, heaviest = &table;
        TextBlock* longest = nullptr;
        for (TextBlock& block : ex.texts)
            if (!longest || block.content.size() > longest->content.size()) longest = &block;
        const std::size_t text_bytes = longest ? longest->content.size() : 0;
        // On equal weight the table wins. A one-row table cannot be halved, so it falls to the
        // text branch. Halving keeps the first row: 5 rows become 2, and 1 is the floor.
        if (heaviest && table_bytes >= text_bytes && heaviest->rows.size() > 1) {
            const std::size_t rows = heaviest->rows.size();
            heaviest->rows.resize(std::max<std::size_t>(1, rows / 2));
            // With both column counts 0, the message names only the rows, since 0 < 0 is false.
            heaviest->issues.push_back({"table_truncated", "warning",
                                        truncation_message(heaviest->rows.size(), rows, 0, 0)});
        } else if (longest && !longest->content.empty()) {
            halve_text(longest->content);
        } else if (!ex.tables.empty()) {
            ex.tables.pop_back();
        } else if (!ex.texts.empty()) {
            ex.texts.pop_back();
        } else {
            // Nothing left to shorten: the answer stays as it is.
            write_answer(out, ex, filename, sha256, std::numeric_limits<std::size_t>::max());
            break;
        }
    }
    return out;
}

std::string error_answer_json(std::string_view format, std::string_view filename, std::string_view sha256,
                              std::string_view code, std::string_view message) {
    std::string out;
    // No limit applies here. Texts and tables are empty, and the given code and message form the
    // one issue, at level "error".
    append_head(out, filename, sha256, "error", format);
    out += ",\"texts\":[],\"tables\":[],\"issues\":";
    append_issues(out, {Issue{std::string(code), "error", std::string(message)}});
    out += '}';
    return out;
}

}  // namespace qv

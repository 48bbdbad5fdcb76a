#include "docx.h"

#include <charconv>

#include "delimited.h"
#include "office_parts.h"

namespace qv {
namespace {

constexpr std::size_t kMaxGridColumns = 16'384;

std::size_t number_attr(const XmlWalker& walk, std::size_t fallback) {
    const std::string text = walk.attr("w:val").value_or("");
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : fallback;
}

// A table being read: its rows on the grid, and the spans found.
struct TableBuilder {
    std::vector<std::vector<std::string>> rows;
    json spans = json::array();
    // Per grid column, the span (index into spans) that a vertical merge
    // continues, or -1; and the row where it started.
    std::vector<long> open_vertical;

    // Row state.
    std::size_t column = 0;
    // Cell state.
    std::string cell;
    bool cell_paragraph = false;
    std::size_t grid_span = 1;
    enum class VMerge { None, Restart, Continue } vmerge = VMerge::None;

    void start_row() {
        rows.emplace_back();
        column = 0;
    }
    void start_cell() {
        cell.clear();
        cell_paragraph = false;
        grid_span = 1;
        vmerge = VMerge::None;
    }
    void end_cell() {
        // An empty paragraph follows a nested table; it adds nothing.
        while (!cell.empty() && cell.back() == '\n') cell.pop_back();
        if (rows.empty()) start_row();
        auto& row = rows.back();
        const std::size_t width = std::max<std::size_t>(1, std::min(grid_span, kMaxGridColumns));
        if (column + width > kMaxGridColumns) return;
        if (row.size() < column) row.resize(column);
        if (open_vertical.size() < column + width) open_vertical.resize(column + width, -1);
        const std::size_t r = rows.size();  // 1-based row of this cell
        if (vmerge == VMerge::Continue && open_vertical[column] >= 0) {
            auto& span = spans[static_cast<std::size_t>(open_vertical[column])];
            span["row_span"] = r - span["row"].get<std::size_t>() + 1;
            row.resize(column + width);
        } else {
            row.resize(column + width);
            row[column] = cell;
            long index = -1;
            if (width > 1 || vmerge == VMerge::Restart) {
                spans.push_back(json{{"row", r}, {"column", column + 1}, {"row_span", 1}, {"column_span", width}});
                index = static_cast<long>(spans.size()) - 1;
            }
            for (std::size_t c = column; c < column + width; ++c)
                open_vertical[c] = vmerge == VMerge::Restart ? index : -1;
        }
        column += width;
    }
    // A nested table as text: cells joined by " | ", rows by line feeds.
    std::string as_text() const {
        std::string out;
        for (const auto& row : rows) {
            std::string line;
            for (const std::string& c : row) {
                if (c.empty()) continue;
                if (!line.empty()) line += " | ";
                line += c;
            }
            if (line.empty()) continue;
            if (!out.empty()) out += '\n';
            out += line;
        }
        return out;
    }
};

}  // namespace

Extraction extract_docx(std::string_view bytes) {
    OfficeContainer zip(bytes, "DOCX");
    const std::string part =
        zip.relationship_target("_rels/.rels", "", "/officeDocument").value_or("word/document.xml");
    const auto xml = zip.read(part);
    if (!xml) throw ContentError("damaged", "File DOCX senza documento principale: documento non leggibile");

    Extraction ex;
    std::vector<TableBuilder> stack;  // open tables, outermost first
    std::string body_text, paragraph;
    bool in_text = false;
    XmlWalker walk(*xml, "DOCX");
    auto text_sink = [&]() -> std::string& { return stack.empty() ? paragraph : stack.back().cell; };
    while (walk.next() != XmlWalker::Kind::Eof) {
        const auto kind = walk.kind();
        const std::string_view name = walk.name();
        if (kind == XmlWalker::Kind::Start) {
            if (name == "tbl") {
                stack.emplace_back();
            } else if (stack.empty()) {
                if (name == "t") in_text = true;
                else if (name == "tab") paragraph += '\t';
                else if (name == "br" || name == "cr") paragraph += '\n';
            } else {
                TableBuilder& t = stack.back();
                if (name == "tr") t.start_row();
                else if (name == "tc") t.start_cell();
                else if (name == "gridBefore") t.column += std::min<std::size_t>(number_attr(walk, 0), kMaxGridColumns);
                else if (name == "gridSpan") t.grid_span = number_attr(walk, 1);
                else if (name == "vMerge")
                    t.vmerge = walk.attr("w:val").value_or("continue") == "restart" ? TableBuilder::VMerge::Restart
                                                                                   : TableBuilder::VMerge::Continue;
                else if (name == "p") {
                    if (t.cell_paragraph) t.cell += '\n';
                    t.cell_paragraph = true;
                } else if (name == "t") in_text = true;
                else if (name == "tab") t.cell += '\t';
                else if (name == "br" || name == "cr") t.cell += '\n';
            }
        } else if (kind == XmlWalker::Kind::End) {
            if (name == "t") {
                in_text = false;
            } else if (name == "tbl" && !stack.empty()) {
                TableBuilder done = std::move(stack.back());
                stack.pop_back();
                if (!stack.empty()) {
                    TableBuilder& outer = stack.back();
                    const std::string text = done.as_text();
                    if (!text.empty()) {
                        if (!outer.cell.empty()) outer.cell += '\n';
                        outer.cell += text;
                        outer.cell_paragraph = true;
                    }
                } else if (!done.rows.empty()) {
                    Table table;
                    table.id = "docx-" + std::to_string(ex.tables.size() + 1);
                    table.method = "docx_ooxml";
                    table.origin = json{{"type", "docx_table"}, {"part", part}};
                    table.rows = std::move(done.rows);
                    table.spans = std::move(done.spans);
                    table.header = first_row_is_header(table.rows);
                    ex.tables.push_back(std::move(table));
                }
            } else if (!stack.empty() && name == "tc") {
                stack.back().end_cell();
            } else if (stack.empty() && name == "p") {
                if (!paragraph.empty()) {
                    if (!body_text.empty()) body_text += '\n';
                    body_text += paragraph;
                }
                paragraph.clear();
            }
        } else if (kind == XmlWalker::Kind::Text && in_text) {
            text_sink() += walk.text();
        }
    }
    // The body's own text (outside tables) as one block, so the answer is
    // never without content even when the document has no table.
    ex.texts.push_back({body_text, json{{"type", "document"}, {"part", part}}});
    for (Table& table : ex.tables) fit_table_limits(table, ex.issues);
    return ex;
}

}  // namespace qv

#include "ods.h"

#include <charconv>
#include <set>

#include "cell_text.h"
#include "office_parts.h"
#include "sheet_grid.h"

namespace qv {
namespace {

constexpr std::uint64_t kMaxRows = 1'048'576;
constexpr std::uint64_t kMaxColumns = 16'384;

std::uint64_t repeat_count(const XmlWalker& walk, std::string_view attribute) {
    const std::string text = walk.attr(attribute).value_or("1");
    std::uint64_t n = 1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 1) return 1;
    return n;
}

// "PT10H30M05S" (an ISO 8601 duration) as "10:30:05".
std::string duration_text(std::string_view d) {
    unsigned hours = 0, minutes = 0;
    double seconds = 0;
    const auto t = d.find('T');
    if (t == std::string_view::npos) return std::string(d);
    std::size_t i = t + 1;
    while (i < d.size()) {
        std::size_t j = i;
        while (j < d.size() && ((d[j] >= '0' && d[j] <= '9') || d[j] == '.')) ++j;
        if (j >= d.size()) break;
        double v = 0;
        std::from_chars(d.data() + i, d.data() + j, v);
        if (d[j] == 'H') hours = static_cast<unsigned>(v);
        else if (d[j] == 'M') minutes = static_cast<unsigned>(v);
        else if (d[j] == 'S') seconds = v;
        i = j + 1;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", hours, minutes, static_cast<unsigned>(seconds + 0.5));
    return buf;
}

class OdsReader {
public:
    explicit OdsReader(std::string_view bytes) : zip_(bytes, "ODS") {}

    Extraction read() {
        if (const auto manifest = zip_.read("META-INF/manifest.xml");
            manifest && manifest->find("encryption-data") != std::string::npos)
            throw ContentError("encrypted", "Documento protetto da password: impossibile leggerlo");
        const auto content = zip_.read("content.xml");
        if (!content) throw ContentError("damaged", "File ODS senza contenuto: documento non leggibile");
        std::vector<Sheet> sheets;
        XmlWalker walk(*content, "ODS");
        std::string style;  // the table style being defined
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.is_start("style") && walk.attr("style:family").value_or("") == "table") {
                style = walk.attr("style:name").value_or("");
            } else if (walk.is_start("table-properties") && !style.empty() &&
                       walk.attr("table:display").value_or("true") == "false") {
                hidden_styles_.insert(style);
            } else if (walk.is_start("table") && walk.attr("table:name")) {
                Sheet sheet;
                sheet.name = *walk.attr("table:name");
                sheet.hidden = hidden_styles_.count(walk.attr("table:style-name").value_or("")) > 0;
                read_table(walk, sheet);
                sheets.push_back(std::move(sheet));
            }
        }
        Extraction ex;
        add_sheet_tables(ex, sheets, "ods_odf");
        if (ex.tables.empty()) throw ContentError("empty_document", "Cartella di lavoro senza celle compilate");
        return ex;
    }

private:
    // The walker stands on <table:table>; reads up to its end. Empty rows and
    // cells only move the position, whatever their repeat count, so the
    // million repeated rows a sheet often ends with cost nothing.
    void read_table(XmlWalker& walk, Sheet& sheet) {
        const std::size_t depth = walk.depth();
        std::uint64_t row = 0;  // the next row, 0-based
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.kind() == XmlWalker::Kind::End && walk.name() == "table" && walk.depth() < depth) return;
            if (walk.is_start("table")) {
                skip_element(walk);  // a sub-table inside a cell
            } else if (walk.is_start("table-row")) {
                const std::uint64_t repeat = repeat_count(walk, "table:number-rows-repeated");
                std::vector<SheetCell> cells = read_row(walk);
                if (!cells.empty()) {
                    const std::uint64_t copies = std::min<std::uint64_t>(repeat, kMaxRows > row ? kMaxRows - row : 0);
                    for (std::uint64_t k = 0; k < copies && !sheet.cells_cut; ++k)
                        for (SheetCell& c : cells) {
                            if (sheet.cells.size() >= kMaxSheetCells) {
                                sheet.cells_cut = true;
                                break;
                            }
                            SheetCell copy = k + 1 < copies ? c : std::move(c);  // the last copy takes the cell
                            copy.row = static_cast<std::uint32_t>(row + k + 1);
                            sheet.cells.push_back(std::move(copy));
                        }
                    for (MergedRange& m : pending_merges_) {
                        m.row0 += static_cast<std::uint32_t>(row);
                        m.row1 += static_cast<std::uint32_t>(row);
                        sheet.merges.push_back(m);
                    }
                }
                pending_merges_.clear();
                row += repeat;
                if (row >= kMaxRows) row = kMaxRows;
            }
        }
    }

    void skip_element(XmlWalker& walk) {
        const std::size_t depth = walk.depth();
        while (walk.next() != XmlWalker::Kind::Eof)
            if (walk.kind() == XmlWalker::Kind::End && walk.depth() < depth) return;
    }

    // The filled cells of one row (row numbers left at 0), reading up to the
    // row's end; merged ranges go to pending_merges_ with rows from 1.
    std::vector<SheetCell> read_row(XmlWalker& walk) {
        std::vector<SheetCell> cells;
        const std::size_t depth = walk.depth();
        std::uint64_t column = 0;  // the next column, 0-based
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.kind() == XmlWalker::Kind::End && walk.name() == "table-row" && walk.depth() < depth) break;
            const bool covered = walk.is_start("covered-table-cell");
            if (!walk.is_start("table-cell") && !covered) continue;
            const std::uint64_t repeat = repeat_count(walk, "table:number-columns-repeated");
            const std::uint64_t span_columns = repeat_count(walk, "table:number-columns-spanned");
            const std::uint64_t span_rows = repeat_count(walk, "table:number-rows-spanned");
            SheetCell cell;
            cell_value(walk, cell);
            if (!covered && !cell.text.empty()) {
                const std::uint64_t copies = std::min<std::uint64_t>(repeat, kMaxColumns > column ? kMaxColumns - column : 0);
                for (std::uint64_t k = 0; k < copies; ++k) {
                    SheetCell copy = k + 1 < copies ? cell : std::move(cell);  // the last copy takes the cell
                    copy.column = static_cast<std::uint32_t>(column + k + 1);
                    cells.push_back(std::move(copy));
                }
            }
            if (!covered && (span_columns > 1 || span_rows > 1) && column < kMaxColumns)
                pending_merges_.push_back({1, static_cast<std::uint32_t>(column + 1),
                                           static_cast<std::uint32_t>(std::min<std::uint64_t>(span_rows, kMaxRows)),
                                           static_cast<std::uint32_t>(std::min(column + span_columns, kMaxColumns))});
            column += repeat;
            if (column >= kMaxColumns) column = kMaxColumns;
        }
        return cells;
    }

    // The walker stands on a cell's start; reads its value and text up to
    // its end.
    void cell_value(XmlWalker& walk, SheetCell& cell) {
        const std::string type = walk.attr("office:value-type").value_or("");
        const auto value = walk.attr("office:value");
        const auto date = walk.attr("office:date-value");
        const auto time = walk.attr("office:time-value");
        const auto boolean = walk.attr("office:boolean-value");
        const std::string text = paragraphs(walk);
        if (type == "float" || type == "currency") {
            const auto n = value ? parse_number(*value) : std::nullopt;
            cell.text = n ? format_number(*n) : text;
            cell.kind = CellKind::Number;
        } else if (type == "percentage") {
            const auto n = value ? parse_number(*value) : std::nullopt;
            cell.text = n ? format_number(*n * 100) + "%" : text;
            cell.kind = CellKind::Number;
        } else if (type == "date" && date) {
            const bool with_time = date->find('T') != std::string::npos && date->find("T00:00:00") == std::string::npos;
            cell.text = iso_to_text(*date, with_time ? DateKind::DateTime : DateKind::Date);
            cell.kind = CellKind::Date;
        } else if (type == "time" && time) {
            cell.text = duration_text(*time);
            cell.kind = CellKind::Date;
        } else if (type == "boolean" && boolean) {
            cell.text = *boolean == "true" ? "VERO" : "FALSO";
            cell.kind = CellKind::Bool;
        } else {
            cell.text = text;
        }
    }

    // The cell's paragraphs joined by line feeds; <text:s/> adds blanks,
    // <text:tab/> a tab, <text:line-break/> a line feed; annotations are
    // left out.
    std::string paragraphs(XmlWalker& walk) {
        std::string out;
        const std::size_t depth = walk.depth();
        bool first_paragraph = true;
        int skipped = 0;
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.kind() == XmlWalker::Kind::End && walk.depth() < depth) break;
            if (walk.is_start("annotation")) ++skipped;
            else if (walk.is_end("annotation")) --skipped;
            if (skipped > 0) continue;
            if (walk.is_start("p") || walk.is_start("h")) {
                if (!first_paragraph) out += '\n';
                first_paragraph = false;
            } else if (walk.is_start("s")) {
                out.append(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(walk, "text:c"), 1024)), ' ');
            } else if (walk.is_start("tab")) {
                out += '\t';
            } else if (walk.is_start("line-break")) {
                out += '\n';
            } else if (walk.kind() == XmlWalker::Kind::Text && walk.depth() > depth) {
                out += walk.text();
            }
        }
        return out;
    }

    OfficeContainer zip_;
    std::set<std::string> hidden_styles_;
    std::vector<MergedRange> pending_merges_;
};

}  // namespace

Extraction extract_ods(std::string_view bytes) { return OdsReader(bytes).read(); }

}  // namespace qv

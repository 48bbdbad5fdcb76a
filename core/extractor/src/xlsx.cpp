/*
 * Reads an XLSX package into sheet tables. The root relationships lead to the workbook part, whose
 * relationships name each sheet's part and the shared-strings and styles parts. Workbook, shared
 * strings and styles are read before any sheet, because read_cell uses date1904_, shared_ and
 * xf_readings_ for every cell. Each sheet part is then walked once for rows, cells, its dimension
 * and merged ranges, into a Sheet capped at kMaxSheetCells. add_sheet_tables builds the tables.
 */
#include "xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "cell_text.h"
#include "number_format.h"
#include "office_parts.h"
#include "sheet_grid.h"

namespace qv {
namespace {

constexpr std::uint32_t kMaxRows = 1'048'576;
constexpr std::uint32_t kMaxColumns = 16'384;

struct SheetEntry {
    std::string name;
    std::string part;
    bool hidden = false;
};

// Accepts only a string that is wholly a decimal number fitting 32 bits: "12" gives 12, while "",
// "12a", "-1" and an overflowing value give nothing.
std::optional<std::uint32_t> to_index(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool truthy(const std::optional<std::string>& v) { return v && (*v == "1" || *v == "true"); }

// The text of a string item: its <t> elements, rich-text runs included,
// phonetic guides (<rPh>) left out. The walker stands on the item's start.
std::string string_item_text(XmlWalker& walk, std::string_view item) {
    std::string text;
    const std::size_t depth = walk.depth();
    bool in_t = false;
    // Counts open rPh elements, so t text inside a guide is skipped however deeply it sits.
    int phonetic = 0;
    while (walk.next() != XmlWalker::Kind::Eof) {
        // An end tag named item stops the walk only below the starting depth, so a nested element
        // of the same name does not end it early.
        if (walk.kind() == XmlWalker::Kind::End && walk.name() == item && walk.depth() < depth) break;
        if (walk.is_start("rPh")) ++phonetic;
        else if (walk.is_end("rPh")) --phonetic;
        else if (walk.is_start("t")) in_t = true;
        else if (walk.is_end("t")) in_t = false;
        else if (walk.kind() == XmlWalker::Kind::Text && in_t && phonetic == 0) text += walk.text();
    }
    return text;
}

class XlsxReader {
public:
    explicit XlsxReader(std::string_view bytes) : zip_(bytes, "XLSX") {}

    Extraction read() {
        const std::string workbook_part =
            zip_.relationship_target("_rels/.rels", "", "/officeDocument").value_or("xl/workbook.xml");
        // Example: "xl/workbook.xml" gives base "xl/" and rels "xl/_rels/workbook.xml.rels"; with
        // no slash, npos plus one is 0, base is empty and rels is "_rels/workbook.xml.rels".
        const std::string base = workbook_part.substr(0, workbook_part.rfind('/') + 1);
        const std::string rels = base + "_rels/" + workbook_part.substr(base.size()) + ".rels";
        std::unordered_map<std::string, std::string> targets;
        // Default paths in the workbook's folder, replaced by any relationship of type
        // sharedStrings or styles.
        std::string shared_part = base + "sharedStrings.xml", styles_part = base + "styles.xml";
        for (const auto& r : zip_.relationships(rels, base)) {
            targets[r.id] = r.target;
            if (r.type.ends_with("/sharedStrings")) shared_part = r.target;
            if (r.type.ends_with("/styles")) styles_part = r.target;
        }
        const auto workbook = zip_.read(workbook_part);
        if (!workbook) throw ContentError("damaged", "File XLSX senza cartella di lavoro: documento non leggibile");
        std::vector<SheetEntry> entries = read_workbook(*workbook, targets);
        // A missing part leaves its list empty: shared-string cells then drop out and every number
        // reads as plain.
        read_shared_strings(shared_part);
        read_styles(styles_part);

        std::vector<Sheet> sheets;
        for (const SheetEntry& entry : entries) {
            Sheet sheet;
            sheet.name = entry.name;
            sheet.hidden = entry.hidden;
            // A sheet whose part cannot be read is still added, empty, so add_sheet_tables still
            // sees it.
            if (const auto xml = zip_.read(entry.part)) read_sheet(*xml, sheet);
            release_spare_cells(sheet);
            sheets.push_back(std::move(sheet));
        }
        Extraction ex;
        add_sheet_tables(ex, sheets, "xlsx_ooxml");
        if (ex.tables.empty()) throw ContentError("empty_document", "Cartella di lavoro senza celle compilate");
        return ex;
    }

private:
    std::vector<SheetEntry> read_workbook(const std::string& xml,
                                          const std::unordered_map<std::string, std::string>& targets) {
        std::vector<SheetEntry> entries;
        XmlWalker walk(xml, "XLSX");
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.is_start("workbookPr")) {
                date1904_ = truthy(walk.attr("date1904"));
            } else if (walk.is_start("sheet")) {
                SheetEntry e;
                e.name = walk.attr("name").value_or("");
                const std::string state = walk.attr("state").value_or("visible");
                // Both hidden states count as hidden; any other state, or none, is visible.
                e.hidden = state == "hidden" || state == "veryHidden";
                const auto id = walk.attr("r:id");
                if (const auto it = id ? targets.find(*id) : targets.end(); it != targets.end()) e.part = it->second;
                // The fallback counts entries so far: a third sheet without a name becomes "Foglio
                // 3".
                if (e.name.empty()) e.name = "Foglio " + std::to_string(entries.size() + 1);
                entries.push_back(std::move(e));
            }
        }
        return entries;
    }

    void read_shared_strings(const std::string& part) {
        const auto xml = zip_.read(part);
        if (!xml) return;
        XmlWalker walk(*xml, "XLSX");
        while (walk.next() != XmlWalker::Kind::Eof)
            if (walk.is_start("si")) shared_.push_back(string_item_text(walk, "si"));
    }

    void read_styles(const std::string& part) {
        const auto xml = zip_.read(part);
        if (!xml) return;
        // Filled in one pass, so an xf sees only numFmt elements met before it.
        std::unordered_map<std::uint32_t, NumberReading> custom;
        XmlWalker walk(*xml, "XLSX");
        bool in_cell_xfs = false;
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.is_start("numFmt")) {
                const auto id = to_index(walk.attr("numFmtId").value_or(""));
                if (id) custom[*id] = reading_of_format(walk.attr("formatCode").value_or(""));
            } else if (walk.is_start("cellXfs")) {
                in_cell_xfs = true;
            } else if (walk.is_end("cellXfs")) {
                in_cell_xfs = false;
            } else if (in_cell_xfs && walk.is_start("xf")) {
                const std::uint32_t id = to_index(walk.attr("numFmtId").value_or("0")).value_or(0);
                const auto it = custom.find(id);
                xf_readings_.push_back(it != custom.end() ? it->second : reading_of_builtin_format(id));
            }
        }
    }

    std::string number_text(double value, std::uint32_t style) const {
        // A style beyond the xf list reads as plain.
        const NumberReading reading = style < xf_readings_.size() ? xf_readings_[style] : NumberReading::Plain;
        switch (reading) {
        case NumberReading::Date:
        case NumberReading::Time:
        case NumberReading::DateTime: {
            const DateKind kind = reading == NumberReading::Date   ? DateKind::Date
                                  : reading == NumberReading::Time ? DateKind::Time
                                                                   : DateKind::DateTime;
            std::string text = serial_to_text(value, date1904_, kind);
            return text.empty() ? format_number(value) : text;
        }
        // Example: 0.125 in a percent format gives format_number(12.5) followed by "%".
        case NumberReading::Percent: return format_number(value * 100) + "%";
        default: return format_number(value);
        }
    }

    void read_sheet(const std::string& xml, Sheet& sheet) {
        XmlWalker walk(xml, "XLSX");
        std::uint32_t row = 0, column = 0;
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.is_start("row")) {
                const auto r = to_index(walk.attr("r").value_or(""));
                // A missing or out-of-range r continues from the previous row: after row 7 an
                // unnumbered row is row 8. The column restarts so unreferenced cells count from 1.
                row = r && *r >= 1 && *r <= kMaxRows ? *r : row + 1;
                column = 0;
            } else if (walk.is_start("c")) {
                const auto ref = walk.attr("r");
                const auto at = ref ? parse_cell_ref(*ref) : std::nullopt;
                if (at) row = at->row, column = at->column;
                else ++column;
                SheetCell cell;
                // A cell met before any row element goes in row 1.
                cell.row = row == 0 ? 1 : row;
                cell.column = column;
                const std::string type = walk.attr("t").value_or("n");
                const std::uint32_t style = to_index(walk.attr("s").value_or("0")).value_or(0);
                // read_cell runs before the bounds check so the walker always leaves past the
                // cell's end, kept or not.
                read_cell(walk, type, style, cell);
                // Counting past the bounds gives such positions, e.g. a cell without reference
                // after column 16,384.
                if (cell.row > kMaxRows || cell.column < 1 || cell.column > kMaxColumns || cell.text.empty()) continue;
                if (sheet.cells.size() >= kMaxSheetCells) {
                    sheet.cells_cut = true;
                    // Returning ends the walk, so mergeCell elements after the cut are not
                    // collected.
                    return;
                }
                sheet.cells.push_back(std::move(cell));
            } else if (walk.is_start("dimension")) {
                reserve_cells(walk.attr("ref").value_or(""), xml.size(), sheet);
            } else if (walk.is_start("mergeCell")) {
                const std::string range = walk.attr("ref").value_or("");
                const auto colon = range.find(':');
                if (colon == std::string::npos) continue;
                const auto a = parse_cell_ref(std::string_view(range).substr(0, colon));
                const auto b = parse_cell_ref(std::string_view(range).substr(colon + 1));
                // Corners are sorted: "C5:A1" is stored as rows 1 to 5, columns 1 to 3.
                if (a && b)
                    sheet.merges.push_back({std::min(a->row, b->row), std::min(a->column, b->column),
                                            std::max(a->row, b->row), std::max(a->column, b->column)});
            }
        }
    }

    // Room for the cells of the range the sheet says it uses ("A1:H200"),
    // bounded by the part's size: each filled cell takes at least
    // "<c><v>1</v></c>".
    static void reserve_cells(std::string_view range, std::size_t part_bytes, Sheet& sheet) {
        const auto colon = range.find(':');
        if (colon == std::string_view::npos) return;
        const auto a = parse_cell_ref(range.substr(0, colon));
        const auto b = parse_cell_ref(range.substr(colon + 1));
        if (!a || !b || b->row < a->row || b->column < a->column) return;
        // Example: "A1:H200" is 200 by 8 = 1,600 cells; in a 10,000-byte part the bound 10,000 /
        // 15 = 666 wins.
        const std::uint64_t cells = std::uint64_t{b->row - a->row + 1} * (b->column - a->column + 1);
        constexpr std::size_t kLeastCellBytes = 15;
        reserve_sheet_cells(sheet, std::min<std::uint64_t>(cells, part_bytes / kLeastCellBytes));
    }

    // The walker stands on <c>; reads up to its end.
    void read_cell(XmlWalker& walk, const std::string& type, std::uint32_t style, SheetCell& cell) {
        const std::size_t depth = walk.depth();
        std::string value;
        // have_v tells an absent value from an empty one; value gathers every text piece inside v.
        bool in_v = false, have_v = false, inline_text = false;
        while (walk.next() != XmlWalker::Kind::Eof) {
            if (walk.kind() == XmlWalker::Kind::End && walk.name() == "c" && walk.depth() < depth) break;
            if (walk.is_start("v")) in_v = have_v = true;
            else if (walk.is_end("v")) in_v = false;
            else if (walk.is_start("is")) {
                value = string_item_text(walk, "is");
                inline_text = true;
            } else if (walk.kind() == XmlWalker::Kind::Text && in_v) value += walk.text();
        }
        // Inline strings take only the is text; v text is ignored for them.
        if (type == "inlineStr") {
            if (inline_text) cell.text = value;
        } else if (type == "s") {
            const auto index = to_index(trim_copy(value));
            // An index that is missing, not a number or past the shared list leaves the text
            // empty, so the cell is dropped.
            if (have_v && index && *index < shared_.size()) cell.text = shared_[*index];
        } else if (type == "str") {
            cell.text = value;
        } else if (type == "b") {
            if (have_v) {
                // Any value but "1" reads as FALSO.
                cell.text = trim_copy(value) == "1" ? "VERO" : "FALSO";
                cell.kind = CellKind::Bool;
            }
        } else if (type == "e") {
            cell.text = value;
            cell.kind = CellKind::Error;
        } else if (type == "d") {
            // A style beyond the xf list reads as a date; time and date-time formats choose those
            // kinds.
            const NumberReading reading = style < xf_readings_.size() ? xf_readings_[style] : NumberReading::Date;
            cell.text = iso_to_text(trim_copy(value), reading == NumberReading::Time       ? DateKind::Time
                                                      : reading == NumberReading::DateTime ? DateKind::DateTime
                                                                                           : DateKind::Date);
            cell.kind = CellKind::Date;
        } else if (have_v) {
            if (const auto number = parse_number(value)) {
                cell.text = number_text(*number, style);
                const NumberReading r = style < xf_readings_.size() ? xf_readings_[style] : NumberReading::Plain;
                // Plain and percent readings are numbers; every date or time reading marks a date.
                cell.kind = (r == NumberReading::Plain || r == NumberReading::Percent) ? CellKind::Number : CellKind::Date;
            } else {
                // Text that does not parse as a number is kept as written, with Text kind.
                cell.text = value;
            }
        }
    }

    OfficeContainer zip_;
    bool date1904_ = false;
    std::vector<std::string> shared_;
    // One reading per cellXfs xf, indexed by a cell's s attribute.
    std::vector<NumberReading> xf_readings_;
};

}  // namespace

// Case-insensitive, with an optional $ before the letters and before the digits: "$b$3" gives row
// 3, column 2.
std::optional<CellRef> parse_cell_ref(std::string_view ref) {
    std::size_t i = 0;
    std::uint64_t column = 0, row = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    const std::size_t letters = i;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        const char c = static_cast<char>(ref[i] & ~0x20);
        // Bijective base 26: "AA" is 1 × 26 + 1 = 27 and "XFD" is (24 × 26 + 6) × 26 + 4 = 16,384.
        // Checking after each letter or digit keeps the accumulators from overflowing.
        column = column * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        if (column > kMaxColumns) return std::nullopt;
        ++i;
    }
    if (i == letters) return std::nullopt;
    if (i < ref.size() && ref[i] == '$') ++i;
    const std::size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (row > kMaxRows) return std::nullopt;
        ++i;
    }
    // Rejects no digits, anything after them, and row 0.
    if (i == digits || i != ref.size() || row == 0) return std::nullopt;
    return CellRef{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column)};
}

Extraction extract_xlsx(std::string_view bytes) { return XlsxReader(bytes).read(); }

}  // namespace qv

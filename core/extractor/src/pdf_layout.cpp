/*
 * Turns a page's positioned words into reading text and into tables. page_text walks the words in
 * their given order, adding spaces and line breaks from their boxes. find_tables groups words into
 * physical lines by vertical centre, cuts each line into chunks at wide gaps, grows a core of
 * consecutive close lines whose chunks keep to a set of disjoint columns, then adds neighbouring
 * lines whose words fit those columns. A block is kept as a table only with at least three rows
 * and unless it looks like two columns of prose.
 */
#include "pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qv {
namespace {

double height(const Word& w) { return std::max(0.0, w.y1 - w.y0); }
double center_y(const Word& w) { return (w.y0 + w.y1) / 2; }

// Two words share a line when their vertical overlap is at least half the shorter height: spans 0
// to 10 and 4 to 12 overlap by 6, and 6 is at least 4. When either height is zero, their centres
// must be within 1.
bool same_line(const Word& a, const Word& b) {
    const double overlap = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    const double smaller = std::min(height(a), height(b));
    return smaller > 0 ? overlap >= 0.5 * smaller : std::fabs(center_y(a) - center_y(b)) < 1.0;
}

// A physical line: its words left to right.
struct Line {
    std::vector<const Word*> words;
    double y0 = 0, y1 = 0;
    double h() const { return y1 - y0; }
};

struct Chunk {
    double x0, x1;
    std::vector<const Word*> words;
};

struct Column {
    double x0, x1;
};

std::vector<Line> physical_lines(const std::vector<Word>& words) {
    std::vector<const Word*> sorted;
    for (const Word& w : words)
        if (!w.text.empty() && w.x1 > w.x0 && w.y1 > w.y0) sorted.push_back(&w);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Word* a, const Word* b) { return center_y(*a) < center_y(*b); });
    std::vector<Line> lines;
    for (const Word* w : sorted) {
        if (!lines.empty()) {
            Line& line = lines.back();
            const double c = center_y(*w);
            const double line_c = (line.y0 + line.y1) / 2;
            if (std::fabs(c - line_c) <= 0.4 * std::max(height(*w), line.h())) {
                line.words.push_back(w);
                line.y0 = std::min(line.y0, w->y0);
                line.y1 = std::max(line.y1, w->y1);
                continue;
            }
        }
        lines.push_back(Line{{w}, w->y0, w->y1});
    }
    for (Line& line : lines)
        std::stable_sort(line.words.begin(), line.words.end(), [](const Word* a, const Word* b) { return a->x0 < b->x0; });
    return lines;
}

// Splits a line where the gap between two words is wider than about an em.
std::vector<Chunk> chunks_of(const Line& line) {
    std::vector<Chunk> chunks;
    const double threshold = 0.8 * line.h();
    for (const Word* w : line.words) {
        if (!chunks.empty() && w->x0 - chunks.back().x1 <= threshold) {
            chunks.back().words.push_back(w);
            chunks.back().x1 = std::max(chunks.back().x1, w->x1);
        } else {
            chunks.push_back(Chunk{w->x0, w->x1, {w}});
        }
    }
    return chunks;
}

double overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// The column each chunk falls into, or -1 for one in free space; nothing when
// a chunk straddles two columns or two chunks share one.
std::optional<std::vector<int>> place(const std::vector<Chunk>& chunks, const std::vector<Column>& columns) {
    std::vector<int> placed;
    std::vector<bool> used(columns.size(), false);
    for (const Chunk& chunk : chunks) {
        int hit = -1;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // Only a positive overlap counts; a chunk that merely touches a column's edge is not
            // in it.
            if (overlap(chunk.x0, chunk.x1, columns[c].x0, columns[c].x1) > 0) {
                if (hit >= 0) return std::nullopt;
                hit = static_cast<int>(c);
            }
        }
        if (hit >= 0) {
            if (used[static_cast<std::size_t>(hit)]) return std::nullopt;
            used[static_cast<std::size_t>(hit)] = true;
        }
        placed.push_back(hit);
    }
    return placed;
}

// The indices in placed refer to the columns before this call; new columns are only appended
// inside the loop, so those indices stay valid until the final sort by x0.
void widen(std::vector<Column>& columns, const std::vector<Chunk>& chunks, const std::vector<int>& placed) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (placed[i] >= 0) {
            Column& col = columns[static_cast<std::size_t>(placed[i])];
            col.x0 = std::min(col.x0, chunks[i].x0);
            col.x1 = std::max(col.x1, chunks[i].x1);
        } else {
            columns.push_back(Column{chunks[i].x0, chunks[i].x1});
        }
    }
    std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) { return a.x0 < b.x0; });
}

// The column of a word of a line joined above or below the core rows: the one
// it overlaps most; -1 when it lies in a gap or beside the table (a line of
// prose), or overlaps two columns substantially.
int column_of_word(const Word& w, const std::vector<Column>& columns) {
    int best = -1;
    double best_overlap = 0;
    int substantial = 0;
    const double width = w.x1 - w.x0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const double o = overlap(w.x0, w.x1, columns[c].x0, columns[c].x1);
        // A word overlapping more than 30% of its width with two columns is refused: 20 wide with
        // 8 in each column gives -1. A word overlapping nothing also gives -1.
        if (o > 0.3 * width) ++substantial;
        if (o > best_overlap) best_overlap = o, best = static_cast<int>(c);
    }
    return substantial > 1 ? -1 : best;
}

std::vector<std::string> row_cells(const std::vector<std::vector<const Word*>>& by_column) {
    std::vector<std::string> row;
    for (const auto& words : by_column) {
        std::string cell;
        for (const Word* w : words) {
            if (!cell.empty()) cell += ' ';
            cell += w->text;
        }
        row.push_back(std::move(cell));
    }
    return row;
}

// A line as cells of the columns, or nothing when it does not fit them.
std::optional<std::vector<std::string>> fit_line(const Line& line, const std::vector<Column>& columns) {
    // One word outside every column rejects the line, and so does a line that fills fewer than two
    // columns; several words in a column are joined by spaces in left-to-right order.
    std::vector<std::vector<const Word*>> by_column(columns.size());
    std::size_t filled = 0;
    for (const Word* w : line.words) {
        const int c = column_of_word(*w, columns);
        if (c < 0) return std::nullopt;
        if (by_column[static_cast<std::size_t>(c)].empty()) ++filled;
        by_column[static_cast<std::size_t>(c)].push_back(w);
    }
    if (filled < 2) return std::nullopt;
    return row_cells(by_column);
}

bool close_below(const Line& upper, const Line& lower) {
    return lower.y0 - upper.y1 <= 2.5 * std::max(upper.h(), lower.h());
}

}  // namespace

std::string page_text(const std::vector<Word>& words) {
    std::string out;
    const Word* previous = nullptr;
    for (const Word& w : words) {
        if (w.text.empty()) continue;
        if (previous) {
            // A word that does not share the previous word's line, or starts left of it, begins a
            // new line in the text.
            if (same_line(*previous, w) && w.x0 >= previous->x0) {
                const double gap = w.x0 - previous->x1;
                // A space goes in when the word is marked as followed by one, or the gap beats
                // 0.15 of the taller height: with height 10, a gap of 2 adds a space, a gap of 1
                // does not.
                if (previous->space_after || gap > 0.15 * std::max(height(w), height(*previous))) out += ' ';
            } else {
                out += '\n';
            }
        }
        out += w.text;
        previous = &w;
    }
    return out;
}

std::vector<LayoutTable> find_tables(const std::vector<Word>& words) {
    const std::vector<Line> lines = physical_lines(words);
    std::vector<std::vector<Chunk>> chunks;
    chunks.reserve(lines.size());
    for (const Line& line : lines) chunks.push_back(chunks_of(line));

    std::vector<LayoutTable> tables;
    std::size_t i = 0;
    while (i < lines.size()) {
        // A line with fewer than two chunks cannot start a table.
        if (chunks[i].size() < 2) {
            ++i;
            continue;
        }
        // The core: consecutive lines of several chunks that keep to columns.
        std::vector<Column> columns;
        // The first line's chunks, all taken as unplaced, become the initial columns.
        widen(columns, chunks[i], std::vector<int>(chunks[i].size(), -1));
        std::size_t end = i + 1;
        while (end < lines.size() && chunks[end].size() >= 2 && close_below(lines[end - 1], lines[end])) {
            auto placed = place(chunks[end], columns);
            if (!placed) break;
            // Widening is tried on a copy, so a line that fails the check leaves the columns
            // unchanged and ends the core.
            std::vector<Column> trial = columns;
            widen(trial, chunks[end], *placed);
            // Widening must not make two columns run into each other.
            bool disjoint = true;
            for (std::size_t c = 1; c < trial.size(); ++c)
                if (trial[c].x0 <= trial[c - 1].x1) disjoint = false;
            if (!disjoint) break;
            columns = std::move(trial);
            ++end;
        }
        // Without at least two core lines and two columns the scan moves on by a single line, so a
        // later line can still start a table.
        if (end - i < 2 || columns.size() < 2) {
            ++i;
            continue;
        }
        std::vector<std::vector<std::string>> rows;
        std::size_t first = i;
        for (std::size_t k = i; k < end; ++k) {
            auto row = fit_line(lines[k], columns);
            // A core line whose words do not fit the final columns becomes an empty row, keeping
            // it in the table's rows.
            if (!row) row = std::vector<std::string>(columns.size());
            rows.push_back(std::move(*row));
        }
        // Header or trailing lines whose words sit in the columns.
        while (first > 0 && close_below(lines[first - 1], lines[first])) {
            auto row = fit_line(lines[first - 1], columns);
            if (!row) break;
            rows.insert(rows.begin(), std::move(*row));
            --first;
        }
        while (end < lines.size() && close_below(lines[end - 1], lines[end])) {
            auto row = fit_line(lines[end], columns);
            if (!row) break;
            rows.push_back(std::move(*row));
            ++end;
        }
        std::size_t text_bytes = 0, filled = 0;
        for (const auto& row : rows)
            for (const std::string& cell : row)
                if (!cell.empty()) text_bytes += cell.size(), ++filled;
        // Two columns of long text are a two-column page, not a table.
        const bool prose = columns.size() == 2 && filled > 0 && text_bytes / filled > 24;
        if (rows.size() >= 3 && !prose) {
            LayoutTable table;
            table.rows = std::move(rows);
            // The box covers every line in the table's rows, added header and trailing lines
            // included.
            table.x0 = table.y0 = INFINITY;
            table.x1 = table.y1 = -INFINITY;
            for (std::size_t k = first; k < end; ++k)
                for (const Word* w : lines[k].words) {
                    table.x0 = std::min(table.x0, w->x0);
                    table.y0 = std::min(table.y0, w->y0);
                    table.x1 = std::max(table.x1, w->x1);
                    table.y1 = std::max(table.y1, w->y1);
                }
            tables.push_back(std::move(table));
        }
        // Scanning resumes after the block whether or not it was kept as a table.
        i = std::max(end, i + 1);
    }
    return tables;
}

}  // namespace qv

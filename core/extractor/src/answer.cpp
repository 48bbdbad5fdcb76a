#include "answer.h"

#include <algorithm>

#include "util/utf8_lossy.h"

namespace qv {
namespace {

json issue_json(const Issue& issue) {
    return json{{"code", issue.code}, {"level", issue.level}, {"message", clean_text(issue.message)}};
}

json issues_json(const std::vector<Issue>& issues) {
    json out = json::array();
    for (const Issue& issue : issues) out.push_back(issue_json(issue));
    return out;
}

json table_json(const Table& table) {
    json rows = json::array();
    for (const auto& row : table.rows) {
        json cells = json::array();
        for (const std::string& cell : row) cells.push_back(clean_text(cell));
        rows.push_back(std::move(cells));
    }
    json out{{"id", table.id},
             {"method", table.method},
             {"header", table.header},
             {"origin", table.origin},
             {"pages", table.pages},
             {"rows", std::move(rows)},
             {"spans", table.spans},
             {"issues", issues_json(table.issues)}};
    if (!table.segments.empty()) out["segments"] = table.segments;
    if (!table.geometry.is_null()) out["geometry"] = table.geometry;
    return out;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json answer_value(const Extraction& ex, std::string_view filename, std::string_view sha256) {
    json texts = json::array();
    for (const TextBlock& block : ex.texts)
        texts.push_back(json{{"content", clean_text(block.content)}, {"origin", block.origin}});
    json tables = json::array();
    for (const Table& table : ex.tables) tables.push_back(table_json(table));
    return json{{"filename", clean_text(filename)},
                {"sha256", sha256},
                {"status", "ok"},
                {"format", ex.format},
                {"texts", std::move(texts)},
                {"tables", std::move(tables)},
                {"issues", issues_json(ex.issues)}};
}

// Cuts `text` to about half, on a character boundary.
void halve_text(std::string& text) {
    std::size_t cut = text.size() / 2;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

std::size_t table_weight(const Table& table) {
    std::size_t bytes = 0;
    for (const auto& row : table.rows)
        for (const std::string& cell : row) bytes += cell.size() + 3;
    return bytes;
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
    if (budget.columns > 0 && budget.rows * budget.columns > kMaxTableCells)
        budget.rows = kMaxTableCells / budget.columns;
    budget.truncated = budget.rows < rows || budget.columns < columns;
    return budget;
}

void fit_table_limits(Table& table, std::vector<Issue>& document_issues) {
    std::size_t columns = 0;
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    const GridBudget budget = grid_budget(table.rows.size(), columns);
    if (!budget.truncated) return;
    const std::size_t rows = table.rows.size();
    table.rows.resize(budget.rows);
    for (auto& row : table.rows)
        if (row.size() > budget.columns) row.resize(budget.columns);
    Issue issue{"table_truncated", "warning", truncation_message(budget.rows, rows, budget.columns, columns)};
    table.issues.push_back(issue);
    document_issues.push_back(std::move(issue));
}

std::string answer_json(Extraction ex, std::string_view filename, std::string_view sha256, std::size_t limit) {
    for (Table& table : ex.tables) fit_table_limits(table, ex.issues);
    std::string out = dump(answer_value(ex, filename, sha256));
    bool warned = false;
    while (out.size() > limit) {
        if (!warned) {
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
        if (heaviest && table_bytes >= text_bytes && heaviest->rows.size() > 1) {
            const std::size_t rows = heaviest->rows.size();
            heaviest->rows.resize(std::max<std::size_t>(1, rows / 2));
            heaviest->issues.push_back({"table_truncated", "warning",
                                        truncation_message(heaviest->rows.size(), rows, 0, 0)});
        } else if (longest && !longest->content.empty()) {
            halve_text(longest->content);
        } else if (!ex.tables.empty()) {
            ex.tables.pop_back();
        } else if (!ex.texts.empty()) {
            ex.texts.pop_back();
        } else {
            break;
        }
        out = dump(answer_value(ex, filename, sha256));
    }
    return out;
}

std::string error_answer_json(std::string_view format, std::string_view filename, std::string_view sha256,
                              std::string_view code, std::string_view message) {
    json value{{"filename", clean_text(filename)},
               {"sha256", sha256},
               {"status", "error"},
               {"format", format},
               {"texts", json::array()},
               {"tables", json::array()},
               {"issues", json::array({json{{"code", code}, {"level", "error"}, {"message", clean_text(message)}}})}};
    return dump(value);
}

}  // namespace qv

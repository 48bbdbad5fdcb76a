#pragma once
// The extractor's answer: what a reader found in one document, and its JSON
// form. Readers fill an `Extraction`; `answer_json` writes it with the input's
// identity, inside the size and table limits the app accepts.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

using json = nlohmann::ordered_json;

// Limits the app puts on what it takes in.
inline constexpr std::size_t kMaxInputBytes = 48u * 1024 * 1024;
inline constexpr std::size_t kMaxExtractionAnswerBytes = 24u * 1024 * 1024;
inline constexpr std::size_t kMaxPageAnswerBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kMaxTableRows = 100'000;  // header row included
inline constexpr std::size_t kMaxTableColumns = 16'384;
inline constexpr std::size_t kMaxTableCells = 2'000'000;

struct Issue {
    std::string code;
    std::string level;  // "info", "warning" or "error"
    std::string message;
};

struct Table {
    std::string id;
    std::string method;
    bool header = true;  // false when the first row is data
    std::vector<std::vector<std::string>> rows;
    json origin = json::object();
    std::vector<int> pages;
    json segments = json::array();
    json geometry;  // null, or {"bbox": [x0, y0, x1, y1], "page_size": [w, h]}
    json spans = json::array();
    std::vector<Issue> issues;
};

struct TextBlock {
    std::string content;
    json origin = json::object();
};

struct Extraction {
    std::string format;
    std::vector<TextBlock> texts;
    std::vector<Table> tables;
    std::vector<Issue> issues;
};

// A document the reader cannot turn into content (encrypted, damaged, of an
// unsupported kind): answered with status "error" and this as first issue.
class ContentError : public std::runtime_error {
public:
    ContentError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// Cuts a table to the row, column and cell limits, with a warning on the
// table and on the document. Readers call it before they fill rows where the
// size is known, and it is applied again to every table before writing.
void fit_table_limits(Table& table, std::vector<Issue>& document_issues);
// The largest row and column counts a reader may fill for a grid of `rows` ×
// `columns` (header included), so that huge sheets are cut before expansion.
struct GridBudget {
    std::size_t rows;
    std::size_t columns;
    bool truncated;
};
GridBudget grid_budget(std::size_t rows, std::size_t columns);
std::string truncation_message(std::size_t kept_rows, std::size_t rows, std::size_t kept_columns,
                               std::size_t columns);

// Compact JSON of a successful extraction, at most `limit` bytes: tables and
// texts are shortened (with a warning) when the whole would not fit.
std::string answer_json(Extraction extraction, std::string_view filename, std::string_view sha256,
                        std::size_t limit = kMaxExtractionAnswerBytes);
// Compact JSON of a failed extraction with `message` as first issue.
std::string error_answer_json(std::string_view format, std::string_view filename, std::string_view sha256,
                              std::string_view code, std::string_view message);

// Valid UTF-8: invalid sequences become U+FFFD.
std::string clean_text(std::string_view bytes);

}  // namespace qv

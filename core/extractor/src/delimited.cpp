/*
 * Turns delimited text into a single table. The bytes are decoded, and the field separator is
 * chosen by trial unless the file is tab-separated. RecordReader then splits the whole text into
 * records, which fill the table until the row or cell limit is reached. Records made of one empty
 * field are skipped both in detection and in extraction. Issues report a Windows-1252 decoding, an
 * unterminated quote, truncation and the detected separator.
 */
#include "delimited.h"

#include <algorithm>
#include <map>
#include <set>

#include "cell_text.h"
#include "text_encoding.h"

namespace qv {
namespace {

// Reads RFC 4180 records: fields may be quoted, a doubled quote inside quotes
// is one quote, quoted fields may hold separators and line breaks. Lines end
// in CRLF, LF or CR. Lenient where files in the wild are not: a quote inside
// an unquoted field is kept as a character, and text after a closing quote is
// kept too.
class RecordReader {
public:
    RecordReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

    bool at_end() const { return pos_ >= text_.size(); }
    bool unterminated_quote() const { return unterminated_; }

    // The next record; `max_fields` caps how many fields are kept (the rest of
    // the record is read and dropped). Sets `cut` when fields were dropped.
    std::vector<std::string> next(std::size_t max_fields, bool& cut) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false, was_quoted = false;
        // Past max_fields a field is discarded but reading goes on to the line end, so the next
        // call starts on the following record.
        auto push = [&] {
            if (fields.size() < max_fields) fields.push_back(std::move(field));
            else cut = true;
            field.clear();
            was_quoted = false;
        };
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (quoted) {
                // Inside quotes, a doubled quote is one literal quote and a single quote closes
                // quoting. Separators and line breaks in between are kept as text.
                if (c == '"') {
                    if (pos_ < text_.size() && text_[pos_] == '"') {
                        field += '"';
                        ++pos_;
                    } else {
                        quoted = false;
                    }
                } else {
                    field += c;
                }
            } else if (c == '"' && field.empty() && !was_quoted) {
                // Quoting opens only on a field's first character and only once per field: "a"b"
                // reads as ab" with its later quote kept as text.
                quoted = was_quoted = true;
            } else if (c == delimiter_) {
                push();
            } else if (c == '\n' || c == '\r') {
                // CRLF is consumed as one line end; a lone CR also ends a record.
                if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
                push();
                return fields;
            } else {
                field += c;
            }
        }
        // Text ending inside quotes keeps the field read so far and sets the flag. Text ending
        // just after a line break never reaches here, so no empty record follows the last line.
        if (quoted) unterminated_ = true;
        push();
        return fields;
    }

private:
    std::string_view text_;
    char delimiter_;
    std::size_t pos_ = 0;
    bool unterminated_ = false;
};

bool blank_record(const std::vector<std::string>& record) {
    // A blank line reads as one empty field; a line made only of separators has several fields and
    // is kept.
    return record.size() == 1 && record[0].empty();
}

std::string delimiter_name(char d) {
    switch (d) {
    case '\t': return "tabulazione";
    case ';': return "punto e virgola";
    case ',': return "virgola";
    default: return std::string(1, d);
    }
}

}  // namespace

char detect_delimiter(std::string_view text) {
    // Each candidate reads up to 50 non-blank records from the first 256 KiB, and the most
    // frequent field count is taken. A candidate whose mode is under two fields is skipped; when
    // none qualifies, the comma is returned.
    constexpr char kCandidates[] = {';', ',', '\t', '|'};
    constexpr std::size_t kSampleRecords = 50;
    constexpr std::size_t kSampleBytes = 256 * 1024;
    const std::string_view sample = text.substr(0, kSampleBytes);
    char best = ',';
    double best_score = 0;
    for (char d : kCandidates) {
        RecordReader reader(sample, d);
        std::map<std::size_t, std::size_t> counts;
        std::size_t records = 0;
        bool cut = false;
        while (!reader.at_end() && records < kSampleRecords) {
            auto record = reader.next(kMaxTableColumns, cut);
            if (blank_record(record)) continue;
            ++counts[record.size()];
            ++records;
        }
        if (records == 0) continue;
        // Among equally frequent counts max_element keeps the first, which is the smallest field
        // count.
        auto mode = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        if (mode->first < 2) continue;
        // Consistency first; between equally consistent candidates, the one
        // giving more fields.
        const double score = static_cast<double>(mode->second) / records * 1000.0 +
                             static_cast<double>(std::min<std::size_t>(mode->first, 100));
        // The strict comparison lets an earlier candidate win a tie, in the order ';', ',', tab,
        // '|'.
        if (score > best_score) best_score = score, best = d;
    }
    return best;
}

bool first_row_is_header(const std::vector<std::vector<std::string>>& rows) {
    // A header needs a second row below it, and every first-row cell, once trimmed, must be
    // non-empty, not numeric and not repeated.
    if (rows.size() < 2 || rows[0].empty()) return false;
    std::set<std::string> seen;
    for (const std::string& cell : rows[0]) {
        const std::string name = trim_copy(cell);
        if (name.empty() || looks_numeric(name) || !seen.insert(name).second) return false;
    }
    return true;
}

Extraction extract_delimited(std::string_view bytes, bool tab_separated) {
    DecodedText decoded = decode_text(bytes);
    const std::string& text = decoded.text;
    // Text that is empty or only blanks is rejected before any issue or table is built.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw ContentError("empty_document", "File di testo delimitato vuoto");

    Extraction ex;
    if (decoded.encoding == TextEncoding::Windows1252)
        ex.issues.push_back({"encoding_windows1252", "info",
                             "Il file non è in UTF-8: letto come Windows-1252"});

    const char delimiter = tab_separated ? '\t' : detect_delimiter(text);
    RecordReader reader(text, delimiter);
    Table table;
    table.id = "delimited-1";
    table.method = "delimited_text";
    table.origin = json{{"type", "delimited"}, {"delimiter", std::string(1, delimiter)}, {"row_start", 1}, {"column_start", 1}};

    std::size_t columns = 0, total_records = 0;
    bool cut_columns = false, cut_rows = false;
    while (!reader.at_end()) {
        auto record = reader.next(kMaxTableColumns, cut_columns);
        if (blank_record(record)) continue;
        ++total_records;
        // Once one record is refused, all later records are only counted, so no rows are skipped
        // in the middle of the table.
        if (cut_rows) continue;
        // Width is the widest record so far, and the cell limit is checked as rows times that
        // width, so one wide record can make later rows overflow.
        const std::size_t width = std::max(columns, record.size());
        if (table.rows.size() + 1 > kMaxTableRows || (table.rows.size() + 1) * width > kMaxTableCells) {
            cut_rows = true;
            continue;
        }
        columns = width;
        table.rows.push_back(std::move(record));
    }
    if (table.rows.empty()) throw ContentError("empty_document", "File di testo delimitato vuoto");
    if (reader.unterminated_quote())
        ex.issues.push_back({"unterminated_quote", "warning",
                             "Virgolette non chiuse alla fine del file: l'ultimo campo arriva fino alla fine"});
    if (cut_rows || cut_columns) {
        std::string message = truncation_message(table.rows.size(), total_records, columns, columns);
        // The column note names the per-record field cap and is joined to the row message with ";
        // " only when rows were cut as well.
        if (cut_columns)
            message += std::string(cut_rows ? "; " : "") + "colonne oltre la " + std::to_string(kMaxTableColumns) +
                       " tralasciate";
        Issue issue{"table_truncated", "warning", std::move(message)};
        table.issues.push_back(issue);
        ex.issues.push_back(std::move(issue));
    }
    // Header detection looks only at the rows kept after truncation.
    table.header = first_row_is_header(table.rows);
    // The separator is reported only when it was detected rather than given, and only when it
    // split records into more than one column.
    if (!tab_separated && columns > 1)
        table.issues.push_back({"delimiter_detected", "info", "Separatore di campo: " + delimiter_name(delimiter)});
    ex.tables.push_back(std::move(table));
    return ex;
}

}  // namespace qv

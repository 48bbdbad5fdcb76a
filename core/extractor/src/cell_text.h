#pragma once
// Text forms of spreadsheet values, independent of the process locale.
#include <optional>
#include <string>
#include <string_view>

namespace qv {

std::string trim_copy(std::string_view text);
// A number as a person would type it: sign, digits, one decimal separator
// ("." or ","), an exponent or a final percent sign.
bool looks_numeric(std::string_view text);

// A number written in a spreadsheet file ("2.5", "1E+20"): the whole text,
// blanks around it allowed; nothing for anything else.
std::optional<double> parse_number(std::string_view text);

// A number in its shortest form of at most 15 significant digits, without an
// exponent between 1e-5 and 1e15: 3, 0.1, 1234567.25, 1E+20.
std::string format_number(double value);

enum class DateKind { Date, DateTime, Time };

// A serial day number of a spreadsheet (days since 1899-12-30, or since
// 1904-01-01 with `date1904`) as "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or
// "HH:MM:SS"; an empty text for a value outside 0 to 2958465 (9999-12-31).
std::string serial_to_text(double serial, bool date1904, DateKind kind);

// An ISO 8601 date or date-time as a spreadsheet writes it ("2024-03-05" or
// "2024-03-05T10:30:00"), in the forms of `serial_to_text`.
std::string iso_to_text(std::string_view iso, DateKind kind);

}  // namespace qv

#pragma once
// What a spreadsheet number format says about how its number reads: a date,
// a time, both, a percentage, or a plain number.
#include <cstdint>
#include <string_view>

namespace qv {

enum class NumberReading { Plain, Date, Time, DateTime, Percent };

// A format code such as "dd/mm/yyyy", "[h]:mm", "0.00%" or "#,##0 \"kg\"";
// quoted text, escaped characters and bracketed parts do not count.
NumberReading reading_of_format(std::string_view code);

// The built-in number formats of Excel by id (14 to 22 and 45 to 47 are
// dates and times, 9 and 10 percentages).
NumberReading reading_of_builtin_format(std::uint32_t id);

}  // namespace qv

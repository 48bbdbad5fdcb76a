/*
 * Converts spreadsheet values between text and numbers without depending on the C locale. It
 * recognises numeric-looking text, parses numbers, and prints doubles with at most 15 significant
 * digits. It also turns day serials and ISO strings into date and time text. serial_to_text relies
 * on civil_from_days for the calendar and append_digits for zero padding.
 */
#include "cell_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

struct CivilDate {
    long long year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's method).
CivilDate civil_from_days(long long z) {
    // The count is moved to start on 0000-03-01 so that each year ends with February. It is then
    // split into 400-year eras of 146097 days, a year of the era, a day of that year and a
    // March-based month. Day 0 traces to era 4, day of era 135080, year of era 369, day of year
    // 306 and month index 10, giving 1970-01-01 once January moves the year up by one.
    z += 719468;
    // Subtracting 146096 first makes the division round toward minus infinity for days before the
    // shifted epoch.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// Appends the last `width` decimal digits of `v`, zero-padded.
void append_digits(std::string& out, unsigned long long v, int width) {
    char buf[20];
    // Only `width` digits are written and higher ones are dropped: 12345 with width 4 gives
    // "2345". The buffer limits width to 20.
    for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
    out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

std::string trim_copy(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// Accepts one separator of either kind, an exponent only with at least one digit, and a percent
// sign only at the very end, with no blanks anywhere. "-1,5e3%" passes; "1.2.3", "." and "1e" do
// not.
bool looks_numeric(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    bool separator = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') ++digits;
        else if ((c == '.' || c == ',') && !separator) separator = true;
        else break;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i < t.size() && t[i] == '%') ++i;
    return i == t.size();
}

std::optional<double> parse_number(std::string_view text) {
    const std::string t = trim_copy(text);
    double value = 0;
    // from_chars ignores the locale and rejects a leading '+', so "+5" gives nothing; " 2.5 " and
    // "1E+20" parse.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return "0";
    char buf[64];
    const double magnitude = std::fabs(value);
    std::to_chars_result r;
    if (magnitude >= 1e-5 && magnitude < 1e15) {
        // Fixed notation with 15 significant digits, trailing zeros dropped.
        const int decimals = std::max(0, 14 - static_cast<int>(std::floor(std::log10(magnitude))));
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        std::string out(buf, r.ptr);
        if (out.find('.') != std::string::npos) {
            while (out.back() == '0') out.pop_back();
            if (out.back() == '.') out.pop_back();
        }
        if (out == "-0") out = "0";
        return out;
    }
    // Outside the fixed range, 14 digits after the point keep 15 significant digits: 1e20 gives
    // "1.00000000000000e+20", and the mantissa is trimmed to "1".
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string mantissa(buf, r.ptr);
    const auto e = mantissa.find('e');
    std::string exponent = mantissa.substr(e + 1);
    mantissa.resize(e);
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    // "e+20" becomes "E+20", as spreadsheets write it.
    std::string sign = exponent[0] == '-' ? "-" : "+";
    std::size_t start = (exponent[0] == '-' || exponent[0] == '+') ? 1 : 0;
    while (start + 1 < exponent.size() && exponent[start] == '0') ++start;
    return mantissa + "E" + sign + exponent.substr(start);
}

std::string serial_to_text(double serial, bool date1904, DateKind kind) {
    // The upper bound is the last second of 9999-12-31; NaN, infinities and negatives give empty
    // text too.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958465.99999) return {};
    // Round to the second first, so 0.99999999 of a day becomes the next day.
    long long seconds = std::llround(serial * 86400.0);
    // Integer division splits the rounded count into whole days and the second within the day;
    // negatives were excluded above.
    long long days = seconds / 86400;
    const long long second_of_day = seconds % 86400;
    long long unix_days;
    if (date1904) {
        unix_days = days - 24107;  // 1904-01-01 is day -24107 since 1970
    } else {
        // Serial 60 is the 29 February 1900 that never was; serials below it
        // count from 1899-12-31.
        if (days < 60) days += 1;
        // Worked through: serial 1 becomes day 2, which gives 1900-01-01. Serials 59 and 60 both
        // read as 1900-02-28, and serial 61 reads as 1900-03-01.
        unix_days = days - 25569;  // 1899-12-30 is day -25569
    }
    // The serial's bounds keep the year within 1899 and 9999.
    std::string out;
    if (kind != DateKind::Time) {
        const CivilDate c = civil_from_days(unix_days);
        append_digits(out, static_cast<unsigned long long>(c.year), 4);
        out += '-';
        append_digits(out, c.month, 2);
        out += '-';
        append_digits(out, c.day, 2);
    }
    // DateTime joins date and time with one space; Time omits the date and Date omits the time.
    if (kind == DateKind::DateTime) out += ' ';
    if (kind != DateKind::Date) {
        append_digits(out, static_cast<unsigned long long>(second_of_day / 3600), 2);
        out += ':';
        append_digits(out, static_cast<unsigned long long>(second_of_day / 60 % 60), 2);
        out += ':';
        append_digits(out, static_cast<unsigned long long>(second_of_day % 60), 2);
    }
    return out;
}

std::string iso_to_text(std::string_view iso, DateKind kind) {
    // The date is the first ten characters, whatever they hold. The time is up to eight characters
    // after the first 'T', and a five-character "HH:MM" gets ":00" appended.
    std::string date(iso.substr(0, std::min<std::size_t>(10, iso.size())));
    std::string time;
    if (const auto t = iso.find('T'); t != std::string_view::npos) {
        time = std::string(iso.substr(t + 1, 8));
        if (time.size() == 5) time += ":00";
    }
    // Without a time part, Time falls back to midnight and DateTime to the date alone.
    if (kind == DateKind::Date || time.empty()) return kind == DateKind::Time ? "00:00:00" : date;
    if (kind == DateKind::Time) return time;
    return date + " " + time;
}

}  // namespace qv

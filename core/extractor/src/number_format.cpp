#include "number_format.h"

namespace qv {

NumberReading reading_of_format(std::string_view code) {
    // Only the first section (for positive numbers) decides.
    bool date = false, time = false, percent = false, general = false;
    bool last_was_hour = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') break;
        if (c == '"') {
            const auto close = code.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            ++i;
            continue;
        }
        if (c == '[') {
            const auto close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            // Elapsed time: [h], [mm], [ss].
            const std::string_view inside = code.substr(i + 1, close - i - 1);
            if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 's' || inside[0] == 'S' ||
                                    inside[0] == 'm' || inside[0] == 'M'))
                time = last_was_hour = true;
            i = close;
            continue;
        }
        switch (c) {
        case 'y': case 'Y': case 'd': case 'D':
            date = true;
            last_was_hour = false;
            break;
        case 'h': case 'H': case 's': case 'S':
            time = true;
            last_was_hour = (c == 'h' || c == 'H');
            break;
        case 'm': case 'M':
            // Minutes after hours or before seconds, else months.
            if (last_was_hour) {
                time = true;
            } else {
                std::size_t j = i;
                while (j < code.size() && (code[j] == 'm' || code[j] == 'M')) ++j;
                while (j < code.size() && (code[j] == ':' || code[j] == ' ')) ++j;
                if (j < code.size() && (code[j] == 's' || code[j] == 'S')) time = true;
                else date = true;
                i = j - 1;
            }
            break;
        case '%':
            percent = true;
            break;
        case 'G': case 'g':
            general = code.substr(i, 7) == "General" || code.substr(i, 7) == "general";
            if (general) i += 6;
            break;
        default:
            break;
        }
    }
    if (date && time) return NumberReading::DateTime;
    if (date) return NumberReading::Date;
    if (time) return NumberReading::Time;
    if (percent) return NumberReading::Percent;
    return NumberReading::Plain;
}

NumberReading reading_of_builtin_format(std::uint32_t id) {
    if (id >= 14 && id <= 17) return NumberReading::Date;
    if (id >= 18 && id <= 21) return NumberReading::Time;
    if (id == 22) return NumberReading::DateTime;
    if (id >= 45 && id <= 47) return NumberReading::Time;
    if (id == 9 || id == 10) return NumberReading::Percent;
    // Localised date formats of East Asian builds.
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberReading::Date;
    return NumberReading::Plain;
}

}  // namespace qv

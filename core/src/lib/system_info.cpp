/*
 * Reads the Linux memory and processor information files and turns their text into a diagnostics
 * record that can be written as JSON. read_system_diagnostics reads both files whole, then
 * diagnostics_from passes each text to meminfo_bytes and parse_cpuinfo. Both parsers use
 * for_each_line, which splits the text into lines and each line at its first colon. The processor
 * model name is trimmed of Unicode white space by decoding UTF-8 forward from the start and
 * backward from the end. A file that cannot be read leaves its fields at zero or empty.
 */
#include "lib/system_info.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tamsel {
namespace {

// Ceiling that meminfo_bytes returns when a value overflows, instead of a wrapped number.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool is_unicode_white_space(char32_t c) {
    // The bytes 0x85 and 0xA0 only match here when they come from a two-byte UTF-8 sequence,
    // because code_point_at reads a lone high byte as 0xFFFD.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` and its length in bytes; an ill-formed
// byte reads as a one-byte code point that is not white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF are left out: they can only start overlong sequences
    // or values above 0x10FFFF, so they fall through to 0xFFFD.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07, min = 0x10000;
    // A truncated sequence or a bad lead byte counts as one byte, so the caller's scan still moves
    // forward by one.
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms: for example, E0 80 80 decodes to 0, which is below the 0x800 minimum
    // for three bytes.
    if (cp < min || cp > 0x10FFFF) return {0xFFFD, 1};
    return {cp, len};
}

// The start of the code point that ends just before `end`.
std::size_t code_point_start_before(std::string_view s, std::size_t end) {
    // The caller must pass end > 0. The loop steps back over at most three continuation bytes, the
    // most a four-byte sequence can hold.
    std::size_t i = end - 1;
    std::size_t steps = 0;
    while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i, ++steps;
    auto [cp, len] = code_point_at(s, i);
    // Keeps the start only when decoding from it ends exactly at `end`. For "é" (C3 A9) with end
    // 2, i reaches 0 and the length is 2, so it returns 0. A stray continuation byte is its own
    // one-byte code point.
    return i + len == end ? i : end - 1;
}

// Only ASCII space and tab are trimmed at the front. Carriage return is also trimmed at the back,
// so CRLF lines lose their CR.
std::string_view trim_tabs_and_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls `fn(key, value)` for each "key : value" line; `fn(blank)` marks a blank line.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
    // A final line with no newline is still passed to fn. A trailing newline yields no extra empty
    // line, because the loop stops once the text is empty.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Only the first colon splits the line, so a value that itself holds colons stays whole.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fn(trim_tabs_and_blanks(line), std::string_view{}, false);
        } else {
            // The key is trimmed and the value is not; each caller trims the value as it needs.
            fn(trim_tabs_and_blanks(line.substr(0, colon)), line.substr(colon + 1), true);
        }
    }
}

std::optional<std::string> read_file(const char* path) {
    // Binary mode, so the text reaches the parsers byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read error counts as failure; an empty file gives an empty string.
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        auto [cp, len] = code_point_at(text, begin);
        if (!is_unicode_white_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t start = code_point_start_before(text, end);
        // Stops at `begin` so the backward scan never re-reads code points the forward scan
        // already removed.
        if (start < begin || !is_unicode_white_space(code_point_at(text, start).first)) break;
        end = start;
    }
    // Example: "\xC2\xA0abc\t" has its two-byte no-break space skipped (begin becomes 2), then the
    // tab stepped over from the end (end becomes 5), giving "abc".
    return std::string(text.substr(begin, end - begin));
}

std::uint64_t meminfo_bytes(std::string_view meminfo, std::string_view key) {
    std::uint64_t result = 0;
    bool found = false;
    // Only the first line whose key matches counts; later lines with the same key are ignored,
    // even when the first one has no number.
    for_each_line(meminfo, [&](std::string_view k, std::string_view value, bool has_colon) {
        if (found || !has_colon || k != key) return;
        found = true;
        value = trim_tabs_and_blanks(value);
        std::size_t i = 0;
        std::uint64_t kib = 0;
        bool overflow = false;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
            unsigned digit = static_cast<unsigned>(value[i] - '0');
            // Sets the flag before kib * 10 + digit could pass kMax. Digits keep being consumed so
            // that i still shows a number was present.
            if (kib > (kMax - digit) / 10) overflow = true;
            if (!overflow) kib = kib * 10 + digit;
            ++i;
        }
        // The " kB" after the digits is never checked. A value with no leading digit leaves the
        // result at 0.
        if (i == 0) return;  // no number: unreadable
        // kib * 1024 would wrap above kMax / 1024, so it saturates. Example: "MemTotal: 16384 kB"
        // gives 16384 * 1024 = 16777216 bytes.
        if (overflow || kib > kMax / 1024)
            result = kMax;
        else
            result = kib * 1024;
    });
    return result;
}

CpuFacts parse_cpuinfo(std::string_view cpuinfo) {
    CpuFacts facts;
    // Entries are separated by blank lines, or begin at a "processor" line.
    // The first entry with a "processor" line gives the model name.
    bool entry_has_processor = false, first_seen = false;
    std::optional<std::string_view> entry_model;
    // Closes the current entry. Only the first entry that has a processor line may set the model,
    // and only with a name that is not empty after trimming.
    auto end_entry = [&] {
        if (entry_has_processor && !first_seen) {
            first_seen = true;
            if (entry_model) {
                std::string trimmed = trim_unicode_white_space(*entry_model);
                if (!trimmed.empty()) facts.model = std::move(trimmed);
            }
        }
        entry_has_processor = false;
        entry_model.reset();
    };
    for_each_line(cpuinfo, [&](std::string_view key, std::string_view value, bool has_colon) {
        if (!has_colon) {
            if (key.empty()) end_entry();
        } else if (key == "processor") {
            // A second processor line in one entry starts a new entry, so texts without blank
            // lines between processors still split correctly.
            if (entry_has_processor) end_entry();
            entry_has_processor = true;
            // The count is the number of "processor" lines, whatever their values.
            ++facts.count;
        } else if (key == "model name" && !entry_model) {
            entry_model = value;
        }
    });
    // Closes the last entry, which often has no blank line after it.
    end_entry();
    return facts;
}

// A missing text leaves its fields at their defaults: 0 for the numbers, no value for the model.
SystemDiagnostics diagnostics_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> cpuinfo) {
    SystemDiagnostics d;
    if (meminfo) {
        d.total_memory = meminfo_bytes(*meminfo, "MemTotal");
        d.available_memory = meminfo_bytes(*meminfo, "MemAvailable");
    }
    if (cpuinfo) {
        CpuFacts cpu = parse_cpuinfo(*cpuinfo);
        d.cpu_model = std::move(cpu.model);
        d.cpu_count = cpu.count;
    }
    return d;
}

SystemDiagnostics read_system_diagnostics() {
    auto meminfo = read_file("/proc/meminfo");
    auto cpuinfo = read_file("/proc/cpuinfo");
    // The views point into meminfo and cpuinfo, which live until diagnostics_from returns.
    std::optional<std::string_view> m, c;
    if (meminfo) m = *meminfo;
    if (cpuinfo) c = *cpuinfo;
    return diagnostics_from(m, c);
}

std::string SystemDiagnostics::to_json() const {
    nlohmann::ordered_json j;
    j["totalMemory"] = total_memory;
    j["availableMemory"] = available_memory;
    // A missing model is written as JSON null, not as an empty string.
    j["cpuModel"] = cpu_model ? nlohmann::ordered_json(*cpu_model) : nlohmann::ordered_json(nullptr);
    j["cpuCount"] = cpu_count;
    // Invalid UTF-8 in the model text is replaced with U+FFFD instead of making the dump throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tamsel

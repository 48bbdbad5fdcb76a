/*
 * Gathers fixed Linux facts, the machine and kernel release from uname, and GLib's first locale
 * name turned into a BCP 47 tag. It then serialises them as one compact JSON object in a fixed key
 * order for the injected script.
 */
#include "os_facts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace tamsel::shell {

namespace {

// Passing each byte as unsigned char keeps the <cctype> functions defined for bytes above 127.
bool all_of(std::string_view s, int (*pred)(int)) {
    return std::all_of(s.begin(), s.end(), [pred](unsigned char c) { return pred(c) != 0; });
}

std::string transformed(std::string_view s, int (*fn)(int)) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(fn(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Example: for "sr_RS.UTF-8@latin" the modifier "latin" is cut off first, then ".UTF-8", which
// leaves language "sr" and region "RS", giving "sr-Latn-RS".
std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
    std::string_view modifier;
    if (auto at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    name = name.substr(0, name.find('.'));  // the code set
    // "C.UTF-8" is also refused, because it is "C" once the code set is cut.
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;

    std::string_view language = name, region;
    if (auto bar = name.find('_'); bar != std::string_view::npos) {
        language = name.substr(0, bar);
        region = name.substr(bar + 1);
    }
    // The language has two or three letters. The region has two letters or three digits, so
    // "es_419" gives "es-419", and "a_b_c" fails because its region is "b_c".
    if (language.size() < 2 || language.size() > 3 || !all_of(language, isalpha)) return std::nullopt;
    if (!region.empty() && !((region.size() == 2 && all_of(region, isalpha)) ||
                             (region.size() == 3 && all_of(region, isdigit)))) {
        return std::nullopt;
    }

    std::string tag = transformed(language, tolower);
    // Any other modifier is dropped: "de_DE@euro" gives "de-DE".
    if (modifier == "latin") tag += "-Latn";
    else if (modifier == "cyrillic") tag += "-Cyrl";
    else if (modifier == "devanagari") tag += "-Deva";
    if (!region.empty()) tag += "-" + transformed(region, toupper);
    return tag;
}

OsFacts collect_os_facts() {
    OsFacts facts;
    facts.platform = "linux";
    facts.family = "unix";
    facts.type = "Linux";
    facts.eol = "\n";
    facts.exe_extension = "";
    struct utsname uts {};
    // If uname fails, arch and version stay empty strings.
    if (uname(&uts) == 0) {
        facts.arch = uts.machine;
        facts.version = uts.release;
    }
    const gchar* const* languages = g_get_language_names();
    // Only the first language name is tried; if it does not convert, the locale stays empty even
    // when later names would convert.
    if (languages && languages[0]) facts.locale = bcp47_from_posix_locale(languages[0]);
    return facts;
}

std::string os_facts_json(const OsFacts& facts) {
    nlohmann::ordered_json j;
    j["platform"] = facts.platform;
    j["family"] = facts.family;
    j["type"] = facts.type;
    j["arch"] = facts.arch;
    j["version"] = facts.version;
    j["eol"] = facts.eol;
    j["exeExtension"] = facts.exe_extension;
    // A missing locale is written as JSON null, so the key is always present.
    j["locale"] = facts.locale ? nlohmann::ordered_json(*facts.locale) : nlohmann::ordered_json(nullptr);
    // Compact output; the replace handler puts U+FFFD in place of invalid UTF-8, for example in
    // the kernel release, instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tamsel::shell

#pragma once
// The facts about the operating system that the page reads synchronously.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::shell {

struct OsFacts {
    std::string platform;       // "linux"
    std::string family;         // "unix"
    std::string type;           // "Linux"
    std::string arch;           // the machine, e.g. "x86_64"
    std::string version;        // the kernel release
    std::string eol;            // "\n"
    std::string exe_extension;  // ""
    std::optional<std::string> locale;  // BCP 47, e.g. "it-IT"
};

// The facts of this machine and process.
OsFacts collect_os_facts();

// The facts as one JSON object with camelCase keys. The host name is not
// among them: the page is not granted it.
std::string os_facts_json(const OsFacts& facts);

// A POSIX locale name ("it_IT.UTF-8", "sr_RS@latin") as a BCP 47 tag
// ("it-IT", "sr-Latn-RS"); nothing for "C", "POSIX" or a name of another form.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name);

}  // namespace tamsel::shell

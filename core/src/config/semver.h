#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release, "" when none
    std::string build;  // build metadata, "" when none
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// Semantic Versioning 2.0.0; nothing when `text` is not a valid version.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace tamsel

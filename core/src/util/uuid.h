#pragma once
// Random version-4 UUIDs in their lowercase hyphenated form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the system's CSPRNG, and the
// reading of UUID text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

std::string new_uuid_v4();

// Reads a UUID written in any of its usual textual forms: 32 hexadecimal
// digits, the hyphenated 8-4-4-4-12 form, that form in braces, or the URN
// form "urn:uuid:" + the hyphenated form; digits in either case. Any version
// and variant is accepted: this reads the text, it does not judge the value.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

}  // namespace tamsel

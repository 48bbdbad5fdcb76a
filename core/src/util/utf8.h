#pragma once
// Strict UTF-8: decoding one character at a time and validating whole texts.
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

// Decodes the character that starts at `pos` and advances `pos` past it;
// nothing (and `pos` unchanged) when the bytes there are not valid UTF-8.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tamsel
